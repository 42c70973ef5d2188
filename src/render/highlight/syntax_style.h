#pragma once

#include <QColor>
#include <QStringView>

#include <optional>

namespace kestrune {

// The look of one highlighted span of code: a fixed colour (the same in light and dark appearance) and,
// for keyword-like captures, a bold weight.
enum class SyntaxStyle : unsigned char {
    Keyword,  // keyword, include, repeat, conditional, exception
    String,   // string, text
    Comment,
    Number,   // number, float, boolean
    Type,     // type, constructor, storageclass
    Function, // function, method, call
    Constant, // constant, enum
    Property, // property, field, parameter, attribute, tag
};

// The style of a highlight-query capture name such as "keyword.function", decided by its head (the part
// before the first "."). Heads outside the table (operator, punctuation, variable, …) are not coloured.
[[nodiscard]] std::optional<SyntaxStyle> syntaxStyleForCapture(QStringView captureName);

[[nodiscard]] QColor syntaxColor(SyntaxStyle style);
[[nodiscard]] bool isBold(SyntaxStyle style);
// A stable lower-case name ("keyword", "string", …) for reference files and debugging.
[[nodiscard]] QStringView syntaxStyleName(SyntaxStyle style);

} // namespace kestrune
