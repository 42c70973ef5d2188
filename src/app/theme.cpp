/*
 * Picks the application's light or dark look and resolves the colours that custom-drawn views
 * paint with. A forced appearance swaps in the Fusion style and one of two hand-made palettes;
 * with none forced, style and palette are left alone. Either way the application palette is the
 * shared state: colour lookups read it, or a palette passed in, when asked, and do not consult the
 * forced value. Palette changes come back through an event filter on the application object, which
 * turns them into the signal that views repaint on.
 */
#include "app/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QWidget>

namespace kestrune {
namespace {

constexpr qreal kFocusRingWidth = 2;

} // namespace

std::optional<Appearance> appearanceOverride(bool homeOverridden, const std::optional<QString> &appearanceVariable)
{
    // Tested first, so the variable has no effect without an overridden home, and the dereference
    // below has a value.
    if (!homeOverridden || !appearanceVariable)
        return std::nullopt;
    return *appearanceVariable == QLatin1String("dark") ? Appearance::Dark : Appearance::Light;
}

Theme &Theme::shared()
{
    static auto *theme = new Theme; // lives as long as the application: views disconnect when they go
    return *theme;
}

Theme::Theme()
{
    // The filter is installed only here, so the first call of shared() must come after the
    // QApplication is constructed for changed() to be emitted.
    if (qApp)
        qApp->installEventFilter(this);
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too; comparing watched
    // keeps to the event sent to the application itself. The event is passed on, not consumed.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        emit changed();
    return QObject::eventFilter(watched, event);
}

void Theme::apply(std::optional<Appearance> appearance)
{
    // Stored before the palette is set, since setPalette can lead to changed() before this method
    // returns, and a slot may then read forced().
    m_forced = appearance;
    if (!appearance)
        return;
    // The platform's own style may ignore a palette; Fusion paints with whatever palette it is given.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Set after the style, because a style change can bring in that style's own standard palette.
    QApplication::setPalette(*appearance == Appearance::Dark ? darkPalette() : lightPalette());
}

QPalette Theme::lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf3, 0xf3, 0xf3));
    p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf7));
    p.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 0x60));
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfb));
    p.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x00, 0x63, 0xe1));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x68, 0xda));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xf0));
    p.setColor(QPalette::ToolTipText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
    p.setColor(QPalette::Mid, QColor(0xc4, 0xc4, 0xc4));
    p.setColor(QPalette::Dark, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    // setColor without a group writes all groups, so the Disabled colours must come after the
    // general ones or they would be overwritten. Alpha 0x55 is 85 of 255, about a third.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0, 0, 0, 0x55));
    return p;
}

QPalette Theme::darkPalette()
{
    QPalette p;
    // Must stay dark enough for isDark(): color() infers the appearance from this role and would
    // otherwise pick the light values.
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2d));
    p.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::Text, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::PlaceholderText, QColor(0xff, 0xff, 0xff, 0x50));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x5f, 0xd0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x41, 0x9c, 0xff));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ToolTipText, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x52));
    p.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x46));
    p.setColor(QPalette::Mid, QColor(0x38, 0x38, 0x3a));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0xff, 0xff, 0xff, 0x50));
    return p;
}

QColor Theme::color(ColorRole role, const QPalette &palette)
{
    const bool dark = isDark(palette);
    const QColor label = palette.color(QPalette::WindowText);
    // Replaces the alpha instead of scaling it: an opaque label in a dark palette becomes a
    // SecondaryLabel of alpha 0x8c, 140 of 255 or about 55%.
    const auto withAlpha = [](QColor c, int alpha) {
        c.setAlpha(alpha);
        return c;
    };
    switch (role) {
    case ColorRole::Label: return label;
    case ColorRole::SecondaryLabel: return withAlpha(label, dark ? 0x8c : 0x80);
    case ColorRole::TertiaryLabel: return withAlpha(label, dark ? 0x40 : 0x42);
    case ColorRole::Link: return palette.color(QPalette::Link);
    case ColorRole::WindowBackground: return palette.color(QPalette::Window);
    case ColorRole::ContentBackground: return palette.color(QPalette::Base);
    case ColorRole::Separator: return withAlpha(label, dark ? 0x30 : 0x22);
    case ColorRole::SelectedContent: return palette.color(QPalette::Highlight);
    // Roles without a palette counterpart take fixed colours, so a custom palette affects them
    // only by counting as light or dark.
    default: return TextPalette::forAppearance(dark ? Appearance::Dark : Appearance::Light).color(role);
    }
}

void Theme::setLabelColor(QWidget &label, const QColor &color)
{
    QPalette colours = label.palette();
    // Applies to all colour groups, so a disabled label keeps this colour as well.
    colours.setColor(QPalette::WindowText, color);
    label.setPalette(colours);
    label.setForegroundRole(QPalette::WindowText);
}

void Theme::paintFocusRing(QPainter &painter, const QRectF &rect)
{
    // The application's accent: a list may clear its own highlight colour to draw its selection itself.
    QColor accent = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    accent.setAlphaF(0.5f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accent, kFocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the width: for a rect 100 wide it
    // runs from 1 to 99 and the left stroke covers 0 to 2, staying inside the pane.
    const qreal half = kFocusRingWidth / 2;
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), 3, 3);
    painter.restore();
}

QColor Theme::color(ColorRole role)
{
    // A widget with a palette of its own may differ from the application's; pass that palette to
    // the other overload instead.
    return color(role, QApplication::palette());
}

} // namespace kestrune
