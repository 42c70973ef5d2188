#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace kestrune {

// Small pure tests and cuts on text shared by providers, previews, grouping and search.
// "Characters" here are user-perceived characters (grapheme clusters). Thread: any.

// The SHA-256 digest of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] QString sha256Hex(const QString &text);

// The text without its leading blanks, cut after `limit` characters with "…" appended when longer, each
// line break or tab turned into one space; nothing when the text holds only blanks.
[[nodiscard]] std::optional<QString> previewLine(const QString &text, int limit);

// The first `limit` characters of the text, all of it when it is not longer; an emoji with its modifiers, a
// flag or a letter with its marks is kept or cut whole.
[[nodiscard]] QString firstCharacters(const QString &text, int limit);
// The same followed by "…" when the text is longer than `limit` characters (a title, a header line).
[[nodiscard]] QString truncatedToCharacters(const QString &text, int limit);

// Whether the text has at least two user-perceived characters: the shortest query that find and search run.
[[nodiscard]] bool hasTwoCharacters(QStringView text);

// Whether the code point is a letter, a combining mark or a number of any script: what counts as part of a
// word, or of a name that is safe in a link.
[[nodiscard]] bool isLetterMarkOrNumber(char32_t scalar);

// A user message that is really a slash command ("/compact now", "/team:review") or the echo of one
// (it holds "<command-name>" or "<local-command-stdout>").
[[nodiscard]] bool isCommandMessage(const QString &text);
// The same for a text joined from UTF-8 pieces, of which only the head is converted: the markers are looked
// for in all of it.
[[nodiscard]] bool isCommandMessage(const QString &head, std::span<const std::string_view> pieces);

// Whether the bytes of `asciiPattern` occur in the text's UTF-8 form. An ASCII pattern is matched without
// converting the text.
[[nodiscard]] bool containsUTF8(const QString &text, std::string_view asciiPattern);
// The same over UTF-8 bytes a parser already holds (a std::string_view converts to the view).
[[nodiscard]] bool containsUTF8(QByteArrayView utf8, std::string_view asciiPattern);
[[nodiscard]] inline bool containsUTF8(const QByteArray &utf8, std::string_view asciiPattern)
{
    return containsUTF8(QByteArrayView(utf8), asciiPattern);
}

// Whether the UTF-16 unit breaks a line: LF, VT, FF, CR, NEL, LINE SEPARATOR or PARAGRAPH SEPARATOR.
[[nodiscard]] bool isLineBreak(QChar unit);

// The word around a UTF-16 position, as a double click selects it: [start, end) between the word
// boundaries before and after the position (a run of spaces or one punctuation mark counts as a word).
[[nodiscard]] std::pair<qsizetype, qsizetype> wordRange(QStringView text, qsizetype position);

// The texts joined by the separator. A single text comes back as it is, sharing its data: a message's one
// block can be tens of megabytes, and a join would copy it.
[[nodiscard]] QString joinedTexts(QStringList texts, QStringView separator);

// UTF-8 texts joined by the separator, each converted straight into the joined string (as QString::fromUtf8
// converts it alone): no text is converted into a string of its own first and copied again.
[[nodiscard]] QString joinedUtf8(std::span<const std::string_view> texts, QStringView separator);

// The part of the text that `part` (a view into it) covers: the text itself, sharing its data, when the part
// is all of it; else a copy of the part.
[[nodiscard]] QString sharedPart(const QString &text, QStringView part);

// Whether any scalar of the text is outside Unicode white space (line breaks included).
[[nodiscard]] bool hasNonWhitespace(QStringView text);

} // namespace kestrune
