#pragma once

#include <QColor>

#include <cstdint>

namespace kestrune {

// What a piece of text is coloured as. Rendered text stores roles, never colours, so that one rendering
// serves the light and the dark appearance; a TextPalette turns a role into a colour when painting.
// Syntax styles of highlighted code map onto the Syntax* roles.
enum class ColorRole : std::uint8_t {
    Label,
    SecondaryLabel,
    TertiaryLabel,
    Link,
    Separator,
    FindHighlight,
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
    Error, // failures in tool rows: the desktop's red
};
inline constexpr int kColorRoleCount = int(ColorRole::Error) + 1;

// A colour in rendered text: a role resolved at paint time, optionally made more transparent.
struct TextColor {
    ColorRole role = ColorRole::Label;
    float alpha = 1.0f; // multiplies the role's own alpha

    bool operator==(const TextColor &) const = default;
};

enum class Appearance : std::uint8_t { Light, Dark };

// The colours of the roles for one appearance. Thread: any (immutable value).
class TextPalette final {
public:
    [[nodiscard]] static const TextPalette &light();
    [[nodiscard]] static const TextPalette &dark();
    [[nodiscard]] static const TextPalette &forAppearance(Appearance appearance);

    [[nodiscard]] Appearance appearance() const { return m_appearance; }
    [[nodiscard]] QColor color(ColorRole role) const { return m_colors[int(role)]; }
    [[nodiscard]] QColor resolve(TextColor color) const;

private:
    explicit TextPalette(Appearance appearance);

    Appearance m_appearance;
    QColor m_colors[kColorRoleCount];
};

} // namespace kestrune
