#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <span>

namespace kestrune::TextFolding {

// Case-insensitive search over raw UTF-8 that must map a byte offset in folded text straight back to the
// same offset in the original: every function here keeps the UTF-8 byte length of what it lowers.
// Thread: any. The tables are built once, on first use, and only read afterwards.

// One entry per code point U+0000 to U+07FF (at most two UTF-8 bytes): the code point it lowers to, or
// itself. Its simple lower case, or for characters that only case folding changes (micro sign, final
// sigma) the lower case of their upper case; kept only when the UTF-8 length stays the same.
[[nodiscard]] const std::array<quint16, 2048> &foldTable();

// Lowers UTF-8 in place without changing the byte count. Characters whose lower case would need a
// different number of bytes (U+0130, U+1E9E, the Kelvin and ohm signs) stay as they are; so do the
// historic Cyrillic capitals U+0460 to U+047E, the bytes of a sequence cut off at the end of the buffer,
// and every byte that is not part of a well-formed sequence.
void lowerInPlace(std::span<char> utf8);
inline void lowerInPlace(QByteArray &utf8)
{
    lowerInPlace(std::span<char>(utf8.data(), size_t(utf8.size())));
}

// The text's UTF-8 bytes, lowered. Byte offsets into the result are byte offsets into text.toUtf8().
[[nodiscard]] QByteArray lowered(QStringView text);

// True when the text holds an asterisk, a backtick or a tilde: the only characters stripInlineMarkup drops.
[[nodiscard]] bool containsInlineMarkup(QStringView text);
[[nodiscard]] bool containsInlineMarkup(QByteArrayView utf8);

// The text without Markdown emphasis, strike-through and code markers, so that "**word**" matches "word":
// each "**" and "~~" goes (three asterisks lose the first two), every backtick goes, a lone "*" or "~"
// stays. Text without markers comes back as the same shared string, without a copy. The result may be
// empty; callers that need text fall back to the input.
[[nodiscard]] QString stripInlineMarkup(const QString &text);
[[nodiscard]] QByteArray stripInlineMarkup(const QByteArray &utf8);
// The start of a text that holds at most a number of UTF-8 bytes, cut between characters (a lone surrogate weighs
// the three bytes of the U+FFFD that an encoder writes for it), measured without encoding it: its length in UTF-16
// units and in bytes. Markers::Dropped weighs the text as stripInlineMarkup leaves it, its markers weighing nothing:
// the markers of a long text can push what a cut of its stripped form holds far into the text.
struct Utf8Prefix {
    qsizetype units = 0;
    qsizetype bytes = 0;
};
enum class Markers { Weighed, Dropped };
[[nodiscard]] Utf8Prefix utf8Prefix(QStringView text, qsizetype bytes, Markers markers = Markers::Weighed);

// The agents' command and notification tags, "<name>" or "</name>" with a lower-case ASCII name and no
// attributes. Absent when it cannot be compiled; callers then leave tags in place.
[[nodiscard]] const std::optional<QRegularExpression> &tagPattern();

} // namespace kestrune::TextFolding
