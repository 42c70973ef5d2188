#pragma once

#include <QColor>

#include <cstdint>

class QPalette;

namespace kestrune {

// The named colours of the program: what a piece of rendered text is coloured as, and what views paint
// their own surfaces with. Rendered text stores roles, never colours, so that one rendering serves the
// light and the dark appearance; a TextPalette (rendered text) or Theme::color (widgets) turns a role into
// a colour when painting. Syntax styles of highlighted code map onto the Syntax* roles.
enum class ColorRole : std::uint8_t {
    Label,
    SecondaryLabel,
    TertiaryLabel,
    Link,
    Separator,
    FindHighlight,       // behind every find match, translucency included
    FindHighlightBorder, // around every find match; clear where the fill alone stands out
    CodeBackground,
    SyntaxKeyword,
    SyntaxString,
    SyntaxComment,
    SyntaxNumber,
    SyntaxType,
    SyntaxFunction,
    SyntaxVariable,
    SyntaxConstant,
    SyntaxOperator,
    SyntaxPunctuation,
    SyntaxTag,
    SyntaxAttribute,
    WindowBackground,
    ContentBackground,
    SelectedContent,
    UserBubble,
    ToolBubble,
    ToolHeaderFill,
    InlineCodeFill,
    SystemRed,
    SystemOrange,
    SystemGreen,
    SystemBlue,
    SystemPurple,
    Error = SystemRed, // failures in tool rows
};
inline constexpr int kColorRoleCount = int(ColorRole::SystemPurple) + 1;

// A colour in rendered text: a role resolved at paint time, optionally made more transparent.
struct TextColor {
    ColorRole role = ColorRole::Label;
    float alpha = 1.0f; // multiplies the role's own alpha

    bool operator==(const TextColor &) const = default;
};

// The light or dark look.
enum class Appearance : std::uint8_t { Light, Dark };

// Dark when the palette's window colour is dark: how widgets learn the appearance they paint in.
[[nodiscard]] Appearance appearanceOf(const QPalette &palette);

// The colours of the roles for one appearance. Thread: any (immutable value).
class TextPalette final {
public:
    [[nodiscard]] static const TextPalette &light();
    [[nodiscard]] static const TextPalette &dark();
    [[nodiscard]] static const TextPalette &forAppearance(Appearance appearance);
    [[nodiscard]] static const TextPalette &forPalette(const QPalette &palette)
    {
        return forAppearance(appearanceOf(palette));
    }

    [[nodiscard]] Appearance appearance() const { return m_appearance; }
    [[nodiscard]] QColor color(ColorRole role) const { return m_colors[int(role)]; }
    [[nodiscard]] QColor resolve(TextColor color) const;

private:
    explicit TextPalette(Appearance appearance);

    Appearance m_appearance;
    QColor m_colors[kColorRoleCount];
};

} // namespace kestrune
