#pragma once

#include <QWidget>

namespace kestrune {

// The window's title in the title row: bold, one line, shortened in the middle, in the label colour while
// the window is active and dimmed otherwise. Follows the window's title; never takes a click.
// Thread: main only.
class WindowTitleLabel final : public QWidget {
    Q_OBJECT
public:
    explicit WindowTitleLabel(QWidget *window, QWidget *parent);

    [[nodiscard]] const QString &text() const { return m_text; }
    // The text as drawn in the current width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QString m_text;
};

} // namespace kestrune
