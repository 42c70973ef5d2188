/*
 * Decodes Cline's two kinds of JSON file: the task index into entries, and a conversation into
 * chat messages. The decodeJson overloads map JSON values onto the structs and are applied to each
 * item of the top-level array. A conversation passes through three stages: JSON to API messages,
 * the blocks of each message to one cleaned text, and that text to a chat message with a fresh id.
 */
#include "providers/cline/cline_store.h"

#include "base/json.h"
#include "model/text_helpers.h"

#include <QStringList>


namespace kestrune::ClineStore {

namespace {

struct Block {
    std::optional<QString> type;
    std::optional<QString> text;
};

// A message's content: a string reads as one text block; anything that is not an array of blocks reads as
// empty text, which leaves the message out, instead of spoiling the whole file.
struct Content {
    std::vector<Block> blocks;
};

struct ApiMessage {
    std::optional<QString> role;
    std::optional<Content> content;
};

bool decodeJson(const json::Element &value, Block &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Content &out)
{
    QString text;
    // The string form is tried first. In the array form one ill-typed block, as in
    // [{"type":"text","text":5}], empties the whole content, yet the result is still true so that
    // the neighbouring messages survive.
    if (kestrune::decodeJson(value, text)) {
        out.blocks = {Block{QStringLiteral("text"), std::move(text)}};
        return true;
    }
    if (!kestrune::decodeJson(value, out.blocks))
        out.blocks.clear();
    return true;
}

bool decodeJson(const json::Element &value, ApiMessage &out)
{
    json::Fields fields(value);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    return fields.ok();
}

// Text that does not parse and JSON that does not fit give the same empty result here; messages()
// runs its own parse because it has to tell the two apart.
template<typename T>
std::optional<std::vector<T>> decodeArray(const QByteArray &bytes)
{
    std::vector<T> items;
    bool decoded = false;
    (void)json::parse(bytes,
                      [&](const json::Element &root) { decoded = kestrune::decodeJson(root, items); });
    if (!decoded)
        return std::nullopt;
    return items;
}

// The task the user typed, when Cline quoted it; nothing when the block is Cline's own context.
std::optional<QString> cleanedUserText(const QString &text)
{
    // The quoted task is looked for before the context test, since a text holding both would
    // otherwise be dropped. In "<task>Fix it</task>" from is 6 and taskEnd is 12, so the 6 units
    // "Fix it" are kept. Without a closing tag the rest of the text is kept.
    const qsizetype taskStart = text.indexOf(u"<task>");
    if (taskStart >= 0) {
        const qsizetype from = taskStart + 6;
        const qsizetype taskEnd = text.indexOf(u"</task>", from);
        return text.sliced(from, (taskEnd < 0 ? text.size() : taskEnd) - from);
    }
    if (text.contains(u"<environment_details>") || text.startsWith(u"\n# task_progress"))
        return std::nullopt;
    return text;
}

std::optional<QString> messageText(const ApiMessage &message, bool isUser)
{
    if (!message.content)
        return std::nullopt;
    QStringList texts;
    for (const Block &block : message.content->blocks) {
        // A missing type also compares unequal, so untyped blocks are skipped like those of
        // another type.
        if (block.type != u"text" || !block.text)
            continue;
        std::optional<QString> text = isUser ? cleanedUserText(*block.text) : block.text;
        if (!text)
            continue;
        QString trimmed = std::move(*text).trimmed();
        if (!trimmed.isEmpty())
            texts << std::move(trimmed);
    }
    // A message whose blocks all fall away yields nothing, so messages() adds no empty entry for
    // it.
    if (texts.isEmpty())
        return std::nullopt;
    return joinedTexts(std::move(texts), u"\n\n");
}

} // namespace

bool decodeJson(const json::Element &value, TaskEntry &out)
{
    json::Fields fields(value);
    fields.optional("id", out.id);
    fields.optional("ts", out.ts);
    fields.optional("task", out.task);
    fields.optional("cwdOnTaskInitialization", out.cwdOnTaskInitialization);
    return fields.ok();
}

std::optional<std::vector<TaskEntry>> decodeTaskHistory(const QByteArray &bytes)
{
    return decodeArray<TaskEntry>(bytes);
}

std::optional<std::vector<ChatMessage>> messages(const QByteArray &conversation)
{
    // Two outcomes are tracked: isJson tells whether the text parsed, decoded whether it was an
    // array of messages. The text {} parses but leaves decoded unset, hence the empty list below.
    std::optional<std::vector<ApiMessage>> decoded;
    const bool isJson = json::parse(conversation,
                                    [&](const json::Element &root) {
                                        std::vector<ApiMessage> items;
                                        if (kestrune::decodeJson(root, items))
                                            decoded = std::move(items);
                                    });
    if (!isJson)
        return std::nullopt;
    std::vector<ChatMessage> result;
    if (!decoded)
        return result;
    for (const ApiMessage &message : *decoded) {
        const bool isUser = message.role == u"user";
        if (!isUser && message.role != u"assistant")
            continue;
        std::optional<QString> text = messageText(message, isUser);
        if (!text)
            continue;
        // Made up at every read: the transcript loader numbers Cline messages by position.
        result.emplace_back(randomMessageId(),
                            isUser ? MessageRole::User : MessageRole::Assistant, MessageContent::text(std::move(*text)),
                            std::nullopt, isUser ? std::nullopt : std::optional<QString>(QStringLiteral("cline")));
    }
    return result;
}

} // namespace kestrune::ClineStore
