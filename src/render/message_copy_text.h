#pragma once

#include "render/attributed_text.h"

#include <QString>

namespace kestrune {

// What copying a piece of rendered message text puts on the clipboard: Markdown-like plain text in which
// tables are their Markdown, formulas their LaTeX between dollar signs, images "[Image]", code of more than
// one line a fenced block with its language, and inline code a backtick span. Thread: any (pure).
namespace MessageCopyText {

[[nodiscard]] QString plainText(const AttributedText &text);

// text as a Markdown inline code span: fenced by one backtick more than its longest backtick run, padded
// with a space inside when it begins or ends with a backtick.
[[nodiscard]] QString inlineCodeMarkdown(QStringView text);

} // namespace MessageCopyText
} // namespace kestrune
