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

// The text unchanged when it has at most 64 KiB of UTF-8; otherwise its first 64 KiB (up to the last line
// feed when that lies in the second half), followed by an italic paragraph saying how much is not shown.
[[nodiscard]] QString truncatedForDisplay(const QString &text);

// The blocks of a user's message: its Markdown, with each "<pasted_content id=…>" section shown as one
// quoted italic paragraph instead of being read as Markdown.
[[nodiscard]] std::vector<MessageBlock> renderUserText(const QString &text);

// One pasted section's content as it is shown: in quotes, italic, without trailing blank lines.
[[nodiscard]] AttributedText pastedContentText(const QString &content);

// A byte count as a decimal-unit file size: "999 bytes", "34 KB", "1.2 MB", "3.45 GB".
[[nodiscard]] QString formattedFileSize(qint64 bytes);

} // namespace kestrune
