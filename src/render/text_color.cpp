#include "render/text_color.h"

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
    {ColorRole::FindHighlight, QColor(255, 255, 0), QColor(255, 255, 0)},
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
    {ColorRole::Error, QColor(255, 59, 48), QColor(255, 69, 58)},
};
static_assert(std::size(kRoleColors) == kColorRoleCount);

} // namespace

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
