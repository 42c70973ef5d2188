/*
 * Mirrors another widget's title by filtering its events: a title change renews the cached text,
 * size and picture, an activation change only the colour. Painting elides the cached text to the
 * current width.
 */
#include "app/window_title_label.h"

#include "app/theme.h"

#include <QEvent>
#include <QPainter>

namespace kestrune {

WindowTitleLabel::WindowTitleLabel(QWidget *window, QWidget *parent) : QWidget(parent), m_window(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto f = font();
    f.setBold(true);
    setFont(f);
    // The filter reports only later changes, so the present title is read here.
    m_text = window->windowTitle();
    window->installEventFilter(this);
}

bool WindowTitleLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::WindowTitleChange) {
            m_text = m_window->windowTitle();
            setToolTip(m_text);
            // The size hint depends on the text, so the layout has to ask for it again.
            updateGeometry();
            update();
        } else if (event->type() == QEvent::ActivationChange) {
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString WindowTitleLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
}

QSize WindowTitleLabel::sizeHint() const
{
    // Measures the full title; eliding starts only when the layout grants less.
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

void WindowTitleLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::color(m_window->isActiveWindow() ? ColorRole::Label : ColorRole::TertiaryLabel, palette()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace kestrune
