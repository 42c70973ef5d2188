#pragma once

#include <QColor>
#include <QRectF>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace kestrune {

// The activity indicator: twelve spokes, the brightest at step (0 to 11), fading behind it.
void paintSpinner(QPainter &painter, const QRectF &rect, int step, const QColor &color);

// A small spinning indicator that turns while it is shown and running. Thread: main only.
class SpinnerView final : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerView(int size, QWidget *parent = nullptr);

    void start();
    // Stops and hides.
    void stop();
    [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};

} // namespace kestrune
