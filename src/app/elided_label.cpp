/*
 * Draws a single line of text and shortens it to the current width at each paint. The full text is
 * kept, so widening the label brings the hidden part back. The preferred size is measured from the
 * full text and the minimum from a fixed sample, which leaves a layout free to choose a width in
 * between.
 */
#include "app/elided_label.h"

#include "app/theme.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

ElidedLabel::ElidedLabel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ElidedLabel::ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent) : ElidedLabel(parent)
{
    m_text = text;
    m_mode = mode;
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The size hint depends on the text, so the layout must be told; mode and colour leave the
    // hint alone and need only a repaint.
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

void ElidedLabel::setColorRole(ColorRole role)
{
    m_role = role;
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, m_mode, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The spare pixel guards against rounding: shownText measures with whole-pixel metrics and
    // could otherwise shorten a text at its own preferred width.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 1, int(std::ceil(metrics.height())));
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Short enough for an ellipsis and a letter or two: the layout decides how much of the text shows.
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(QStringLiteral("M…")))), int(std::ceil(metrics.height())));
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::color(m_role, palette()));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace kestrune
