#include "render/text_color.h"

#include <QPalette>

namespace kestrune {

namespace {

struct RoleColors {
    ColorRole role;
    QColor light;
    QColor dark;
};

// Close to the desktop's usual label greys: primary text slightly softened, secondary and tertiary text
// as translucent versions of it so that they sit well on any background.
const RoleColors kRoleColors[] = {
    {ColorRole::Label, QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)},
    {ColorRole::SecondaryLabel, QColor(0, 0, 0, 128), QColor(255, 255, 255, 140)},
    {ColorRole::TertiaryLabel, QColor(0, 0, 0, 66), QColor(255, 255, 255, 64)},
    {ColorRole::Link, QColor(0, 104, 218), QColor(65, 156, 255)},
    {ColorRole::Separator, QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)},
    // Yellow at 55 % over white keeps dark text readable. Over a dark background any bright fill would drown
    // the light text colours, and a dim yellow turns olive: a deep amber that every text colour reads on at
    // 3:1 or better, with a bright edge so that it still stands out.
    {ColorRole::FindHighlight, QColor(255, 255, 0, 140), QColor(80, 30, 0)},
    {ColorRole::FindHighlightBorder, QColor(0, 0, 0, 0), QColor(255, 176, 0, 200)},
    {ColorRole::CodeBackground, QColor(0, 0, 0, 13), QColor(255, 255, 255, 20)},
    {ColorRole::SyntaxKeyword, QColor(155, 35, 147), QColor(252, 95, 163)},
    {ColorRole::SyntaxString, QColor(196, 26, 22), QColor(252, 106, 93)},
    {ColorRole::SyntaxComment, QColor(93, 108, 121), QColor(108, 121, 134)},
    {ColorRole::SyntaxNumber, QColor(28, 0, 207), QColor(208, 191, 105)},
    {ColorRole::SyntaxType, QColor(11, 79, 121), QColor(93, 216, 255)},
    {ColorRole::SyntaxFunction, QColor(50, 109, 116), QColor(103, 183, 164)},
    {ColorRole::SyntaxVariable, QColor(15, 104, 160), QColor(65, 161, 192)},
    {ColorRole::SyntaxConstant, QColor(57, 0, 160), QColor(161, 103, 230)},
    {ColorRole::SyntaxOperator, QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)},
    {ColorRole::SyntaxPunctuation, QColor(0, 0, 0, 160), QColor(255, 255, 255, 160)},
    {ColorRole::SyntaxTag, QColor(155, 35, 147), QColor(252, 95, 163)},
    {ColorRole::SyntaxAttribute, QColor(129, 95, 3), QColor(191, 133, 85)},
    // Surfaces: what the light and dark widget palettes use, for painting without a widget.
    {ColorRole::WindowBackground, QColor(0xf3, 0xf3, 0xf3), QColor(0x2b, 0x2b, 0x2d)},
    {ColorRole::ContentBackground, QColor(0xff, 0xff, 0xff), QColor(0x1e, 0x1e, 0x20)},
    {ColorRole::SelectedContent, QColor(0x00, 0x63, 0xe1), QColor(0x0a, 0x5f, 0xd0)},
    {ColorRole::UserBubble, QColor::fromRgbF(0.914f, 0.914f, 0.933f), QColor(255, 255, 255, 28)},
    {ColorRole::ToolBubble, QColor(0xf4, 0xf4, 0xf6), QColor(0x2a, 0x2a, 0x2e)},
    {ColorRole::ToolHeaderFill, QColor(0, 0, 0, 0x0d), QColor(0xff, 0xff, 0xff, 0x14)},
    {ColorRole::InlineCodeFill, QColor(0, 0, 0, 0x12), QColor(0xff, 0xff, 0xff, 0x1a)},
    {ColorRole::SystemRed, QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x45, 0x3a)},
    {ColorRole::SystemOrange, QColor(0xff, 0x95, 0x00), QColor(0xff, 0x9f, 0x0a)},
    {ColorRole::SystemGreen, QColor(0x28, 0xcd, 0x41), QColor(0x32, 0xd7, 0x4b)},
    {ColorRole::SystemBlue, QColor(0x00, 0x7a, 0xff), QColor(0x0a, 0x84, 0xff)},
    {ColorRole::SystemPurple, QColor(0xaf, 0x52, 0xde), QColor(0xbf, 0x5a, 0xf2)},
};
static_assert(std::size(kRoleColors) == kColorRoleCount);

} // namespace

Appearance appearanceOf(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

TextPalette::TextPalette(Appearance appearance) : m_appearance(appearance)
{
    for (const RoleColors &entry : kRoleColors)
        m_colors[int(entry.role)] = appearance == Appearance::Dark ? entry.dark : entry.light;
}

const TextPalette &TextPalette::light()
{
    static const TextPalette palette(Appearance::Light);
    return palette;
}

const TextPalette &TextPalette::dark()
{
    static const TextPalette palette(Appearance::Dark);
    return palette;
}

const TextPalette &TextPalette::forAppearance(Appearance appearance)
{
    return appearance == Appearance::Dark ? dark() : light();
}

QColor TextPalette::resolve(TextColor color) const
{
    QColor resolved = m_colors[int(color.role)];
    if (color.alpha < 1.0f)
        resolved.setAlphaF(resolved.alphaF() * color.alpha);
    return resolved;
}

} // namespace kestrune
