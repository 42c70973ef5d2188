#pragma once

#include "render/rendered_message.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Turns the Markdown of one message into blocks: styled text, fenced code blocks (highlighted later) and
// tables. Headings, emphasis, lists, quotes, links, inline code and formulas become attributed text in the
// current chat fonts with colour roles; curly quotes and dashes come from smart punctuation outside code.
// Two tagged forms that agents' terminals print specially (a slash command with its output, a background
// task notice) get their own rendering. Links are kept only for destinations that isOpenableLink accepts;
// any other destination stays plain text with the destination as its tool tip. Never fails; an empty text
// gives no blocks. Thread: any (no shared state but the current fonts and the formula image cache).
[[nodiscard]] std::vector<MessageBlock> renderMarkdown(const QString &text);

// The slash-command form ("<command-name>", "<command-args>", "<local-command-stdout>"), or nothing.
[[nodiscard]] std::optional<std::vector<MessageBlock>> renderLocalCommand(const QString &text);
// The background task notice ("<task-notification>"), or nothing.
[[nodiscard]] std::optional<std::vector<MessageBlock>> renderTaskNotification(const QString &text);

} // namespace kestrune
