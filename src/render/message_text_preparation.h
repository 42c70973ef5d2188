#pragma once

#include "render/attributed_text.h"
#include "render/rendered_message.h"

#include <QString>

#include <vector>

namespace kestrune {

// What happens to a message's text before the Markdown renderer sees it: a cut of very long texts, and the
// split of a user's message around the sections an agent's terminal tagged as pasted content.
// Thread: any (pure; the pattern is compiled once; the body font is read under the font settings' lock).

// The cut happens past this many UTF-8 bytes.
inline constexpr qsizetype kDisplayByteLimit = 65536;
// A text shown further keeps the start of it that holds this many UTF-8 bytes once its inline Markdown markers are
// gone: twice what the search index keeps of a message, which drops those markers too (and composes accented
// letters, and drops the tags of command messages, which make its text shorter still), so that every word the
// index finds in the text shows.
inline constexpr qsizetype kFurtherStrippedByteLimit = 131072;
// Yet no more than this many UTF-8 bytes in all, which a text made mostly of markers would reach: that text is
// laid out whole on the main thread.
inline constexpr qsizetype kFurtherByteLimit = 524288;

// How much of a long text shows: cut at kDisplayByteLimit, or further (a search hit past that cut opened it).
enum class TextExtent { Capped, Further };

// The text unchanged when it has at most 64 KiB of UTF-8; otherwise its first 64 KiB (up to the last line
// feed when that lies in the second half), followed by an italic paragraph saying how much is not shown.
// Further: the same with the limits above in place of 64 KiB, cut where they fall rather than at a line feed.
[[nodiscard]] QString truncatedForDisplay(const QString &text, TextExtent extent = TextExtent::Capped);
// Whether query occurs, ignoring case, in the text past what its capped form shows, within what it shows further.
[[nodiscard]] bool hidesPastDisplayCut(const QString &text, const QString &query);

// The blocks of a user's message: its Markdown, with each "<pasted_content id=…>" section shown as one
// quoted italic paragraph instead of being read as Markdown.
[[nodiscard]] std::vector<MessageBlock> renderUserText(const QString &text);

// One pasted section's content as it is shown: in quotes, italic, without trailing blank lines.
[[nodiscard]] AttributedText pastedContentText(const QString &content);

// A byte count as a decimal-unit file size: "999 bytes", "34 KB", "1.2 MB", "3.45 GB".
[[nodiscard]] QString formattedFileSize(qint64 bytes);

} // namespace kestrune
