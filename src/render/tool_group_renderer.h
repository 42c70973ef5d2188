#pragma once

#include "model/chat_message.h"
#include "render/attributed_text.h"
#include "render/rendered_message.h"
#include "render/tool_call_details.h"

#include <QSet>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// Keys of the tool calls (and unmatched results) that the user has opened in the chat.
using ToolCallKeys = QSet<QString>;

// The body of a chat row of role tool: one foldable line per tool call (name, input summary, failure and
// missing-result marks, a link to a sub-agent's or recipient's transcript) with the call's input and result
// under it when open; thinking, notice and background-task rows; and messages that carry images. Also the
// fold keys and find texts the chat view uses for these rows. Thread: any (pure apart from reading the
// current fonts).
namespace ToolGroupRenderer {

// The body of a row of role tool, with the calls in openToolCalls shown open.
[[nodiscard]] std::vector<MessageBlock> render(const ChatMessage &message, const ToolCallKeys &openToolCalls);
// An ordinary message with images: one row of all its images above the blocks of its text.
[[nodiscard]] std::vector<MessageBlock> imageMessageBlocks(std::span<const ContentBlock> blocks);
// Every run of a tool row outside its header lines and their links set 2 points smaller.
void shrinkDetailFonts(AttributedTextBuilder &text);

// "call:" + id (else name, else nothing) for a call; "result:" + tool-use id for anything else.
[[nodiscard]] QString toggleKey(const ContentBlock &block);
// Every key that can be opened in the row.
[[nodiscard]] ToolCallKeys toggleKeys(const ChatMessage &message);
// The key of the row's last line.
[[nodiscard]] std::optional<QString> lastToggleKey(const ChatMessage &message);
// The text in which find first tests a row: its text plus the values of its calls' inputs.
[[nodiscard]] QString searchableText(const ChatMessage &message);
// The calls and results whose input or output contains query, ignoring case ("description" is not input here).
[[nodiscard]] ToolCallKeys toggleKeys(const ChatMessage &message, const QString &query);

} // namespace ToolGroupRenderer
} // namespace kestrune
