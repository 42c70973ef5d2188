/*
 * Paints a flat button: a symbol over a translucent rounded fill chosen from the enabled, pressed
 * and hover state. Enter and leave events keep the hover flag, and its changes, like those of tint
 * and symbol size, request a repaint. Painting reads the palette each time, so no colour is cached
 * except a tint that was set.
 */
#include "app/hover_button.h"

#include "app/symbols.h"
#include "app/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrune {

HoverButton::HoverButton(QString symbol, const QString &description, QWidget *parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol))
{
    setFixedSize(28, 22);
    setToolTip(description);
    setAccessibleName(description);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
}

void HoverButton::setTint(std::optional<QColor> tint)
{
    m_tint = std::move(tint);
    update();
}

void HoverButton::setSymbolSize(int size)
{
    m_symbolSize = size;
    update();
}

qreal HoverButton::backgroundAlpha(bool enabled, bool pressed, bool inside)
{
    // The order decides: disabled beats pressed, and pressed beats hover.
    if (!enabled)
        return 0;
    if (pressed)
        return 0.14;
    return inside ? 0.07 : 0;
}

void HoverButton::enterEvent(QEnterEvent *event)
{
    if (!m_inside) {
        m_inside = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent *event)
{
    if (m_inside) {
        m_inside = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void HoverButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto pal = palette();
    if (const auto alpha = backgroundAlpha(isEnabled(), isDown(), m_inside); alpha > 0) {
        auto fill = Theme::color(ColorRole::Label, pal);
        fill.setAlphaF(alpha);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, fill);
    }
    auto color = m_tint.value_or(Theme::color(ColorRole::SecondaryLabel, pal));
    // Scales the colour's own alpha, so a tint at 0.5 fades to 0.175 and keeps its translucency in
    // proportion.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.35);
    const auto pixmap = Symbols::pixmap(m_symbol, color, m_symbolSize, devicePixelRatioF());
    painter.drawPixmap((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2, pixmap);
}

} // namespace kestrune
