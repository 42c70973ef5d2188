#include "providers/continue/continue_sessions.h"

#include "base/json.h"

namespace kestrune::ContinueSessions {

namespace {

struct Block {
    std::optional<QString> text;
};

// A string stays as it is; an array of blocks gives their texts one per line. Any other shape reads as
// empty text, which leaves the message out instead of spoiling the whole document.
struct Content {
    QString text;
};

struct Message {
    std::optional<QString> role;
    std::optional<Content> content;
};

struct HistoryItem {
    std::optional<Message> message;
};

struct SessionFile {
    std::optional<std::vector<HistoryItem>> history;
};

bool decodeJson(const json::Element &value, Block &out)
{
    json::Fields fields(value);
    std::optional<QString> type; // not used, but a block whose type is not a string does not decode
    fields.optional("type", type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Content &out)
{
    if (kestrune::decodeJson(value, out.text))
        return true;
    std::vector<Block> blocks;
    if (!kestrune::decodeJson(value, blocks))
        return true;
    bool first = true;
    for (const Block &block : blocks) {
        if (!block.text)
            continue;
        if (!first)
            out.text += u'\n';
        out.text += *block.text;
        first = false;
    }
    return true;
}

bool decodeJson(const json::Element &value, Message &out)
{
    json::Fields fields(value);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    return fields.ok();
}

bool decodeJson(const json::Element &value, HistoryItem &out)
{
    json::Fields fields(value);
    fields.optional("message", out.message);
    return fields.ok();
}

bool decodeJson(const json::Element &value, SessionFile &out)
{
    json::Fields fields(value);
    fields.optional("history", out.history);
    return fields.ok();
}

template<typename T>
std::optional<T> decode(const QByteArray &bytes)
{
    using kestrune::decodeJson;
    T decoded{};
    bool ok = false;
    (void)json::parse(bytes,
                      [&](const json::Element &root) { ok = decodeJson(root, decoded); });
    if (!ok)
        return std::nullopt;
    return decoded;
}

} // namespace

bool decodeJson(const json::Element &value, IndexEntry &out)
{
    json::Fields fields(value);
    fields.optional("sessionId", out.sessionId);
    fields.optional("title", out.title);
    fields.optional("dateCreated", out.dateCreated);
    fields.optional("workspaceDirectory", out.workspaceDirectory);
    return fields.ok();
}

std::optional<std::vector<IndexEntry>> decodeIndex(const QByteArray &bytes)
{
    return decode<std::vector<IndexEntry>>(bytes);
}

std::optional<std::vector<ChatMessage>> messages(const QByteArray &document, const QString &model)
{
    std::optional<SessionFile> file;
    const bool isJson = json::parse(document,
                                    [&](const json::Element &root) {
                                        SessionFile decoded{};
                                        if (decodeJson(root, decoded))
                                            file = std::move(decoded);
                                    });
    if (!isJson)
        return std::nullopt;
    std::vector<ChatMessage> result;
    if (!file || !file->history)
        return result;
    for (HistoryItem &item : *file->history) {
        if (!item.message || !item.message->role)
            continue;
        const bool isUser = *item.message->role == u"user";
        if (!isUser && *item.message->role != u"assistant")
            continue;
        // Text of white space alone is still a message: it is what the user sent.
        if (!item.message->content || item.message->content->text.isEmpty())
            continue;
        // Made up at every read: the transcript loader numbers these messages by position.
        result.emplace_back(randomMessageId(), isUser ? MessageRole::User : MessageRole::Assistant,
                            MessageContent::text(std::move(item.message->content->text)), std::nullopt,
                            isUser ? std::nullopt : std::optional<QString>(model));
    }
    return result;
}

} // namespace kestrune::ContinueSessions
