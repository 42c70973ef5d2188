/*
 * Decodes messages from JSON and reduces their content to plain text. Content is either one text
 * or an immutable list of blocks that copies share; decoding builds it first and hands it to
 * ChatMessage, whose constructor computes the plain text at once unless a block is a tool call or
 * result. ContentBlock::plainText and MessageContent::plainText call each other for tool results,
 * so nested content is flattened too. A block's type string decides what it yields, and a block
 * that yields nothing adds neither text nor a line feed.
 */
#include "model/chat_message.h"

#include "base/json.h"
#include "model/timestamp.h"

#include <QUuid>

#include <limits>

namespace kestrune {

namespace {

bool endsWithToolResult(const QString &type)
{
    return type.endsWith(u"_tool_result");
}

bool isBlankText(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// One tool call or result is enough to give nothing, whatever else the message holds;
// ChatMessage::text() then joins the blocks anew on each call.
std::optional<QString> computeEagerText(const MessageContent &content)
{
    if (content.kind() == MessageContent::Kind::Text)
        return content.textValue();
    for (const auto &block : content.blockList()) {
        if (block.isToolCall() || block.isToolResult())
            return std::nullopt;
    }
    return content.plainText();
}

} // namespace

QString rawValue(MessageRole role)
{
    switch (role) {
    case MessageRole::User: return QStringLiteral("user");
    case MessageRole::Assistant: return QStringLiteral("assistant");
    case MessageRole::System: return QStringLiteral("system");
    case MessageRole::Tool: return QStringLiteral("tool");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new role is left out.
    return {};
}

// The match is exact, so "User" gives nothing. This is the inverse of rawValue: a new role needs a
// line in both.
std::optional<MessageRole> messageRoleFromRaw(std::string_view raw)
{
    if (raw == "user")
        return MessageRole::User;
    if (raw == "assistant")
        return MessageRole::Assistant;
    if (raw == "system")
        return MessageRole::System;
    if (raw == "tool")
        return MessageRole::Tool;
    return std::nullopt;
}

MessageContent MessageContent::text(QString text)
{
    MessageContent content;
    content.m_text = std::move(text);
    return content;
}

MessageContent MessageContent::blocks(std::vector<ContentBlock> blocks)
{
    MessageContent content;
    content.m_kind = Kind::Blocks;
    // An empty list leaves the pointer null while the kind stays Blocks, so it is unequal to an
    // empty text although both have empty plain text.
    if (!blocks.empty())
        content.m_blocks = std::make_shared<const std::vector<ContentBlock>>(std::move(blocks));
    return content;
}

const std::vector<ContentBlock> &MessageContent::blockList() const
{
    // Static because callers get a reference, which has to outlive this call even when there is no
    // list.
    static const std::vector<ContentBlock> kNone;
    return m_blocks ? *m_blocks : kNone;
}

std::vector<ContentBlock> MessageContent::blocks() const
{
    if (m_kind == Kind::Blocks)
        return blockList();
    ContentBlock block;
    block.type = QStringLiteral("text");
    block.text = m_text;
    return {std::move(block)};
}

QString MessageContent::plainText() const
{
    bool whole = true;
    return plainTextHead(std::numeric_limits<qsizetype>::max(), whole);
}

// Appends part by part and stops once units is reached. With units 4 and the parts "ab" and "cde",
// "ab" and the line feed leave room for 1 unit, so the result ends in "c" and whole is false.
QString MessageContent::plainTextHead(qsizetype units, bool &whole) const
{
    whole = true;
    if (m_kind == Kind::Text) {
        if (m_text.size() <= units)
            return m_text;
        whole = false;
        return m_text.first(units);
    }
    QString joined;
    // Testing joined for emptiness could not replace this flag: an empty first part still counts,
    // so "" and "x" give a line feed before the x.
    bool first = true;
    for (const auto &block : blockList()) {
        const auto part = block.plainText();
        if (!part)
            continue;
        if (!first) {
            // Another part follows but its line feed no longer fits, so whole is false even if
            // that part is empty.
            if (joined.size() >= units) {
                whole = false;
                return joined;
            }
            joined += u'\n';
        }
        first = false;
        const qsizetype room = units - joined.size();
        if (part->size() > room) {
            joined += QStringView(*part).first(room);
            whole = false;
            return joined;
        }
        joined += *part;
    }
    return joined;
}

bool MessageContent::operator==(const MessageContent &other) const
{
    // Copies of a message share one list, so equal pointers settle the comparison without walking
    // the blocks.
    return m_kind == other.m_kind && m_text == other.m_text
           && (m_blocks == other.m_blocks || blockList() == other.blockList());
}

QString ContentBlock::internedType(std::string_view utf8)
{
    struct Common {
        std::string_view utf8;
        QString text; // made from a literal: copies share its static text and touch no reference count
    };
    static const Common kCommon[] = {
        {"text", QStringLiteral("text")},
        {"tool_use", QStringLiteral("tool_use")},
        {"tool_result", QStringLiteral("tool_result")},
        {"thinking", QStringLiteral("thinking")},
        {"image", QStringLiteral("image")},
        {"server_tool_use", QStringLiteral("server_tool_use")},
        {"redacted_thinking", QStringLiteral("redacted_thinking")},
        {"document", QStringLiteral("document")},
    };
    for (const Common &common : kCommon) {
        if (common.utf8 == utf8)
            return common.text;
    }
    return toQString(utf8);
}

bool ContentBlock::isToolCall() const
{
    return type == u"tool_use" || type == u"server_tool_use";
}

bool ContentBlock::isToolResult() const
{
    // The suffix alone is not enough: without toolUseId, a type such as "web_search_tool_result"
    // yields no plain text and does not hold back the eager text.
    return type == u"tool_result" || (toolUseId && endsWithToolResult(type));
}

std::optional<QString> ContentBlock::visibleThinking() const
{
    if (type != u"thinking" || !thinking || isBlankText(*thinking))
        return std::nullopt;
    return thinking;
}

std::optional<QString> ContentBlock::plainText() const
{
    if (type == u"text" || type == u"notification")
        return text;
    if (type == u"thinking")
        return visibleThinking();
    if (type == u"image")
        return QStringLiteral("[Image]");
    // makeNotice stores the title in name and the body in text. A line feed is added only between
    // two non-empty halves; with both empty the result is an empty string, which still counts as a
    // part.
    if (type == u"kestrune.notice") {
        QString joined;
        if (name && !name->isEmpty())
            joined = *name;
        if (text && !text->isEmpty()) {
            if (!joined.isEmpty())
                joined += u'\n';
            joined += *text;
        }
        return joined;
    }
    if (isToolCall())
        return QStringLiteral("[Tool: %1]").arg(name.value_or(QStringLiteral("unknown")));
    if (isToolResult())
        return content ? content->plainText() : QStringLiteral("[Tool result]");
    return std::nullopt;
}

// m_eagerText is computed from m_content because the parameter has been moved from by then. That
// relies on m_content being declared first, since members are initialised in declaration order.
// Content has no setter, so the stored text keeps matching it.
ChatMessage::ChatMessage(QString id, MessageRole role, MessageContent content, std::optional<Date> timestamp,
                         std::optional<QString> model, std::optional<double> costUSD,
                         std::optional<TokenUsage> usage, std::optional<QString> parentId,
                         std::optional<QString> apiError)
    : id(std::move(id))
    , role(role)
    , timestamp(timestamp)
    , model(std::move(model))
    , costUSD(costUSD)
    , usage(std::move(usage))
    , parentId(std::move(parentId))
    , apiError(std::move(apiError))
    , m_content(std::move(content))
    , m_eagerText(computeEagerText(m_content))
{
}

QString ChatMessage::text() const
{
    return m_eagerText ? *m_eagerText : m_content.plainText();
}

// An array that fails to decode ends up like a number or null: out is reset to empty text, so bad
// content does not cost the caller the whole message.
bool decodeJson(const json::Element &value, MessageContent &out)
{
    std::string_view text;
    if (value.get(text) == simdjson::SUCCESS) {
        out = MessageContent::text(toQString(text));
        return true;
    }
    std::vector<ContentBlock> blocks;
    if (value.is_array() && decodeJson(value, blocks))
        out = MessageContent::blocks(std::move(blocks));
    else
        out = MessageContent();
    return true;
}

bool decodeJson(const json::Element &value, ContentBlock::ImageSource &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("media_type", out.mediaType);
    fields.optional("data", out.data);
    return fields.ok();
}

// Only the type is required. timestamp, preview and link are not read here and keep what out
// already held.
bool decodeJson(const json::Element &value, ContentBlock &out)
{
    json::Fields fields(value);
    std::string_view type;
    fields.required("type", type);
    out.type = ContentBlock::internedType(type);
    fields.optional("text", out.text);
    fields.optional("name", out.name);
    fields.optional("input", out.input);
    fields.optional("content", out.content);
    fields.optional("thinking", out.thinking);
    fields.optional("tool_use_id", out.toolUseId);
    fields.optional("id", out.id);
    fields.optional("is_error", out.isError);
    fields.optional("source", out.source);
    return fields.ok();
}

// The role stays a string instead of a MessageRole, so a role name unknown to messageRoleFromRaw
// is still accepted here.
bool decodeJson(const json::Element &value, MessagePayload &out)
{
    json::Fields fields(value);
    fields.optional("id", out.id);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    fields.optional("model", out.model);
    fields.optional("stop_reason", out.stopReason);
    fields.optional("usage", out.usage);
    return fields.ok();
}

bool decodeJson(const json::Element &value, MessageRole &out)
{
    std::string_view raw;
    if (value.get(raw) != simdjson::SUCCESS)
        return false;
    // out is written only for a known role; on failure it keeps its old value.
    const auto role = messageRoleFromRaw(raw);
    if (role)
        out = *role;
    return role.has_value();
}

// Gives nothing unless id, a known role and content are all there. apiError is not read from JSON,
// so it stays empty in the result.
std::optional<ChatMessage> decodeChatMessage(const json::Element &value)
{
    json::Fields fields(value);
    QString id;
    MessageRole role = MessageRole::User;
    fields.required("id", id);
    fields.required("role", role);
    // "content" must be present, but any value of it, null included, decodes (to empty text at worst).
    json::Element contentValue;
    if (!fields.ok() || fields.object().at_key("content").get(contentValue) != simdjson::SUCCESS)
        return std::nullopt;
    MessageContent content;
    decodeJson(contentValue, content);
    std::optional<Date> timestamp;
    std::optional<QString> model;
    std::optional<double> costUSD;
    std::optional<TokenUsage> usage;
    std::optional<QString> parentId;
    fields.optional("timestamp", timestamp);
    fields.optional("model", model);
    fields.optional("costUSD", costUSD);
    fields.optional("usage", usage);
    fields.optional("parentId", parentId);
    if (!fields.ok())
        return std::nullopt;
    return ChatMessage(std::move(id), role, std::move(content), timestamp, std::move(model), costUSD,
                       std::move(usage), std::move(parentId));
}

QString randomMessageId()
{
    // QUuid writes its hex digits in lower case, hence the conversion; without braces the id has
    // 36 characters.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> lastUserText(const std::vector<ChatMessage> &messages)
{
    // Walking from the end makes the first hit the newest. Its text is returned even when empty;
    // older user messages are not tried instead.
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (message->role == MessageRole::User)
            return message->text();
    }
    return std::nullopt;
}

} // namespace kestrune
