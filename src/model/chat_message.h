#pragma once

#include "base/date.h"
#include "base/out_of_line.h"
#include "model/any_codable.h"
#include "model/token_usage.h"

#include <QString>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

enum class MessageRole { User, Assistant, System, Tool };

[[nodiscard]] QString rawValue(MessageRole role);
[[nodiscard]] std::optional<MessageRole> messageRoleFromRaw(std::string_view raw);

// A pointer from a content block to another transcript: a sub-agent's log, or the session a message came
// from or went to.
struct TranscriptLink {
    std::optional<QString> toolUseId;
    std::optional<QString> agent;
    std::optional<QString> msgId;
    std::optional<QString> peerName;
    std::optional<Date> timestamp;
    bool operator==(const TranscriptLink &) const = default;
};

struct ContentBlock;

// A message's content: one text, or a list of typed blocks in store order.
class MessageContent {
public:
    enum class Kind { Text, Blocks };

    MessageContent() = default; // empty text
    [[nodiscard]] static MessageContent text(QString text);
    [[nodiscard]] static MessageContent blocks(std::vector<ContentBlock> blocks);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The text of a Text content; empty for Blocks.
    [[nodiscard]] const QString &textValue() const { return m_text; }
    // The stored list of a Blocks content; empty for Text.
    [[nodiscard]] const std::vector<ContentBlock> &blockList() const;
    // Every consumer looks at blocks through this: a text reads as one "text" block.
    [[nodiscard]] std::vector<ContentBlock> blocks() const;
    // The text, or the blocks' plain texts joined by line feeds.
    [[nodiscard]] QString plainText() const;
    // Its first `units` UTF-16 units, without a copy of the rest; whole tells whether that is all of it.
    [[nodiscard]] QString plainTextHead(qsizetype units, bool &whole) const;

    bool operator==(const MessageContent &) const;

private:
    Kind m_kind = Kind::Text;
    QString m_text;
    // Immutable and shared: the chat view's rows and the caches copy messages, never their blocks.
    std::shared_ptr<const std::vector<ContentBlock>> m_blocks;
};

// One block of a message. A transcript can hold millions of them (one line of tiny text blocks), so the record
// is lean: the type and text that every block has are kept in place, every field that only some kinds of block
// carry is OutOfLine (one pointer while absent; read and written like std::optional), and the common types
// share one string (internedType).
struct ContentBlock {
    struct ImageSource {
        std::optional<QString> type;
        std::optional<QString> mediaType;
        std::optional<QString> data; // Base64
        bool operator==(const ImageSource &) const = default;
    };

    QString type;
    std::optional<QString> text;
    OutOfLine<QString> name;
    OutOfLine<AnyCodable> input;
    OutOfLine<MessageContent> content;
    OutOfLine<QString> thinking;
    OutOfLine<QString> toolUseId;
    OutOfLine<QString> id; // a tool call's id; for a notice the name of its symbol image
    std::optional<bool> isError;
    std::optional<Date> timestamp;
    OutOfLine<QString> preview;
    OutOfLine<TranscriptLink> link; // a notice's; on a tool result, the sub-agent its line says the call started
    OutOfLine<ImageSource> source;

    // The block type as a string shared by every block of that type ("text", "tool_use", …), without
    // allocating; other types as a string of their own.
    [[nodiscard]] static QString internedType(std::string_view utf8);

    [[nodiscard]] std::optional<QString> plainText() const;
    // The thinking text when it holds anything but white space.
    [[nodiscard]] std::optional<QString> visibleThinking() const;
    // "tool_use" or "server_tool_use"
    [[nodiscard]] bool isToolCall() const;
    // "tool_result", or a server tool's "…_tool_result" that names the call it answers.
    [[nodiscard]] bool isToolResult() const;

    bool operator==(const ContentBlock &) const = default;
};

// One message of a transcript, the only message type everything downstream sees. Its plain text is
// computed once when it is made, except for messages with tool calls or results, whose readers assemble it.
class ChatMessage {
public:
    ChatMessage(QString id, MessageRole role, MessageContent content, std::optional<Date> timestamp = {},
                std::optional<QString> model = {}, std::optional<double> costUSD = {},
                std::optional<TokenUsage> usage = {}, std::optional<QString> parentId = {},
                std::optional<QString> apiError = {});

    QString id;
    MessageRole role;
    std::optional<Date> timestamp;
    std::optional<QString> model;
    std::optional<double> costUSD;
    std::optional<TokenUsage> usage;
    std::optional<QString> parentId;
    std::optional<QString> apiError;

    [[nodiscard]] const MessageContent &content() const { return m_content; }
    [[nodiscard]] const std::optional<QString> &eagerText() const { return m_eagerText; }
    // The eager text when there is one, else the content's plain text.
    [[nodiscard]] QString text() const;

    bool operator==(const ChatMessage &) const = default;

private:
    MessageContent m_content;
    std::optional<QString> m_eagerText;
};

// A new random id in the usual upper-case UUID form, for readers whose store gives messages no id of their own.
[[nodiscard]] QString randomMessageId();

// The text of the newest user message, for a session's preview; nothing when no message is the user's.
[[nodiscard]] std::optional<QString> lastUserText(const std::vector<ChatMessage> &messages);

// The "message" object of one Claude-Code-style log line.
struct MessagePayload {
    std::optional<QString> id;
    std::optional<QString> role;
    std::optional<MessageContent> content;
    std::optional<QString> model;
    std::optional<QString> stopReason;
    std::optional<TokenUsage> usage;
};

bool decodeJson(const simdjson::dom::element &value, MessageContent &out); // never fails
bool decodeJson(const simdjson::dom::element &value, ContentBlock &out);
bool decodeJson(const simdjson::dom::element &value, ContentBlock::ImageSource &out);
bool decodeJson(const simdjson::dom::element &value, MessagePayload &out);
bool decodeJson(const simdjson::dom::element &value, MessageRole &out);
[[nodiscard]] std::optional<ChatMessage> decodeChatMessage(const simdjson::dom::element &value);

} // namespace kestrune
