#pragma once

#include <QTimer>
#include <QWidget>

class QPainter;

namespace kestrune {

// Twelve spokes, the brightest at step (0 to 11), fading behind it, in rect.
void paintSpinner(QPainter &painter, const QRectF &rect, int step, const QColor &color);

// The small indeterminate progress indicator: spins in the secondary label colour while started and is
// hidden while stopped. Thread: main only.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStepCount = 12;

    explicit Spinner(int size = 16, QWidget *parent = nullptr);

    void start();
    void stop();
    [[nodiscard]] bool isSpinning() const { return m_timer.isActive(); }

    [[nodiscard]] QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_size;
    int m_step = 0;
};

} // namespace kestrune
