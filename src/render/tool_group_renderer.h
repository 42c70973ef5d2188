#pragma once

#include "model/chat_message.h"
#include "render/attributed_text.h"
#include "render/message_text_preparation.h"
#include "render/rendered_message.h"
#include "render/tool_call_details.h"

#include <QSet>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// Keys of the tool calls (and unmatched results) that the user has opened in the chat, of the results whose
// output shows whole, and of the long messages whose text shows past its cut.
using ToolCallKeys = QSet<QString>;

// The body of a chat row of role tool: one foldable line per tool call (name, input summary, failure and
// missing-result marks, a link to a sub-agent's or recipient's transcript) with the call's input and result
// under it when open; thinking, notice and background-task rows; and messages that carry images. Also the
// fold keys and find texts the chat view uses for these rows. Thread: any (pure apart from reading the
// current fonts).
namespace ToolGroupRenderer {

// The body of a row of role tool, with the calls in openToolCalls shown open.
[[nodiscard]] std::vector<MessageBlock> render(const ChatMessage &message, const ToolCallKeys &openToolCalls);
// Whether an ordinary message (of a role other than tool) shows as the images and texts of its blocks.
[[nodiscard]] bool showsImages(const ChatMessage &message);
// An ordinary message with images: one row of all its images above the blocks of its texts, cut as extent says.
[[nodiscard]] std::vector<MessageBlock> imageMessageBlocks(std::span<const ContentBlock> blocks,
                                                           TextExtent extent = TextExtent::Capped);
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

// "output:" + tool-use id: with this key open, the result's output shows whole rather than capped (where it
// shows at all: its call, or the result itself, open too).
[[nodiscard]] QString outputKey(const ContentBlock &result);
// Every output key of the row's results.
[[nodiscard]] ToolCallKeys outputKeys(const ChatMessage &message);
// The output keys of the results under the calls and results of these toggle keys: folding those folds the whole
// outputs back to capped ones.
[[nodiscard]] ToolCallKeys outputKeysOf(const ToolCallKeys &toggleKeys);
// The output keys of the results whose capped output hides query, ignoring case, and whose whole output shows it.
[[nodiscard]] ToolCallKeys hiddenOutputKeys(const ChatMessage &message, const QString &query);

// "text:" + message id: with this key open, the text of an ordinary message shows further than its 64 KiB cut
// (TextExtent::Further).
[[nodiscard]] QString textKey(const ChatMessage &message);
// How far the text of an ordinary message shows with these keys open.
[[nodiscard]] TextExtent textExtent(const ChatMessage &message, const ToolCallKeys &open);
// Every key that changes the row's rendering when open: the toggle and output keys of a tool row, the text key of
// an ordinary message.
[[nodiscard]] ToolCallKeys renderingKeys(const ChatMessage &message);
// The keys that show query where the row as it shows capped hides it, ignoring case: the hidden output keys of a
// tool row, the text key of an ordinary message whose text hides it past its cut.
[[nodiscard]] ToolCallKeys hiddenKeys(const ChatMessage &message, const QString &query);

} // namespace ToolGroupRenderer
} // namespace kestrune
