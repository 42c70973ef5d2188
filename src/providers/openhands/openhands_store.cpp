#include "providers/openhands/openhands_store.h"

#include "base/json.h"
#include "model/text_helpers.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <QStringList>

#include <algorithm>

namespace kestrune::OpenHandsStore {

namespace {

struct Block {
    std::optional<QString> type;
    std::optional<QString> text;
};

struct LLMMessage {
    std::optional<std::vector<Block>> content;
};

struct Event {
    std::optional<QString> kind;
    std::optional<QString> source;
    std::optional<QString> timestamp;
    std::optional<LLMMessage> llmMessage;
};

struct Workspace {
    std::optional<QString> workingDir;
};

struct BaseState {
    std::optional<Workspace> workspace;
};

bool decodeJson(const json::Element &value, Block &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, LLMMessage &out)
{
    json::Fields fields(value);
    fields.optional("content", out.content);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Event &out)
{
    json::Fields fields(value);
    fields.optional("kind", out.kind);
    fields.optional("source", out.source);
    fields.optional("timestamp", out.timestamp);
    fields.optional("llm_message", out.llmMessage);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Workspace &out)
{
    json::Fields fields(value);
    fields.optional("working_dir", out.workingDir);
    return fields.ok();
}

bool decodeJson(const json::Element &value, BaseState &out)
{
    json::Fields fields(value);
    fields.optional("workspace", out.workspace);
    return fields.ok();
}

template<typename T>
std::optional<T> decodeDocument(QByteArrayView bytes)
{
    T record;
    bool decoded = false;
    (void)json::parse(std::string_view(bytes.data(), size_t(bytes.size())),
                      [&](const json::Element &root) { decoded = decodeJson(root, record); });
    if (!decoded)
        return std::nullopt;
    return record;
}

template<typename T>
std::optional<T> readDocument(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return decodeDocument<T>(bytes.value());
}

std::optional<int> digits(QStringView text, qsizetype offset, qsizetype count)
{
    int value = 0;
    for (qsizetype index = offset; index < offset + count; ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        value = value * 10 + int(unit - u'0');
    }
    return value;
}

} // namespace

std::optional<Date> parseEventTime(QStringView text)
{
    // "2025-03-14T09:30:05.123456": 26 characters, separators at fixed places.
    if (text.size() != 26 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':' || text[19] != u'.')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    const auto microseconds = digits(text, 20, 6);
    if (!year || !month || !day || !hour || !minute || !second || !microseconds)
        return std::nullopt;
    const auto local = Date::fromLocalTime(*year, *month, *day, *hour, *minute, *second);
    if (!local)
        return std::nullopt;
    return local->addingSeconds(double(*microseconds) / 1e6);
}

std::vector<QString> eventFiles(const QString &conversationFolder)
{
    const auto entries = listFolder(conversationFolder + QStringLiteral("/events"));
    if (!entries)
        return {};
    std::vector<QString> files;
    for (const DirectoryEntry &entry : *entries) {
        if (entry.name.endsWith(u".json") && entry.name.size() > 5)
            files.push_back(entry.path);
    }
    std::stable_sort(files.begin(), files.end());
    return files;
}

std::optional<QString> workingFolder(const QString &conversationFolder)
{
    const auto state = readDocument<BaseState>(conversationFolder + QStringLiteral("/base_state.json"));
    if (!state || !state->workspace)
        return std::nullopt;
    return state->workspace->workingDir;
}

std::optional<ChatMessage> message(const QString &eventFile)
{
    const auto bytes = readWholeFile(eventFile);
    if (!bytes)
        return std::nullopt;
    const QStringView name = QStringView(eventFile).sliced(eventFile.lastIndexOf(u'/') + 1);
    return eventMessage(bytes.value(), name.chopped(5).toString());
}

std::optional<ChatMessage> eventMessage(QByteArrayView bytes, const QString &id)
{
    const auto event = decodeDocument<Event>(bytes);
    if (!event || event->kind != u"MessageEvent")
        return std::nullopt;
    MessageRole role;
    if (event->source == u"user")
        role = MessageRole::User;
    else if (event->source == u"agent")
        role = MessageRole::Assistant;
    else
        return std::nullopt;

    QStringList texts;
    if (event->llmMessage && event->llmMessage->content) {
        for (const Block &block : *event->llmMessage->content) {
            if (block.type == u"text" && block.text)
                texts << *block.text;
        }
    }
    QString text = joinedTexts(std::move(texts), u"\n");
    if (text.isEmpty())
        return std::nullopt;

    std::optional<Date> timestamp;
    if (event->timestamp)
        timestamp = parseEventTime(*event->timestamp);
    return ChatMessage(id, role, MessageContent::text(std::move(text)), timestamp,
                       role == MessageRole::Assistant ? std::optional<QString>(QStringLiteral("openhands"))
                                                      : std::nullopt);
}

std::vector<ChatMessage> messages(const QString &conversationFolder)
{
    std::vector<ChatMessage> result;
    for (const QString &file : eventFiles(conversationFolder)) {
        if (auto made = message(file))
            result.push_back(std::move(*made));
    }
    return result;
}

} // namespace kestrune::OpenHandsStore
