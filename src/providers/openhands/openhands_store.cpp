/*
 * Reads a conversation from its folder: base_state.json gives the working folder, and the JSON
 * files under "events" give the messages, one per file at most. Each document passes through
 * withDocument, which decodes it into a record and lends that to a callback. Several records hold
 * views into the parsed JSON, so callbacks convert what they keep before returning. Files that
 * cannot be read or decoded are skipped, and the rest still count.
 */
#include "providers/openhands/openhands_store.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/text_helpers.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <QStringList>

#include <algorithm>

namespace kestrune::OpenHandsStore {

namespace {

// Views into the parsed event: a listing converts no more of a text than it shows.
struct Block {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
};

struct LLMMessage {
    std::optional<std::vector<Block>> content;
};

struct Event {
    std::optional<std::string_view> kind;
    std::optional<std::string_view> source;
    std::optional<std::string_view> timestamp;
    std::optional<LLMMessage> llmMessage;

    // The texts of its text blocks.
    [[nodiscard]] std::vector<std::string_view> texts() const
    {
        std::vector<std::string_view> texts;
        if (llmMessage && llmMessage->content) {
            for (const Block &block : *llmMessage->content) {
                // An absent type compares unequal to "text", so a block without one is ignored
                // rather than read as text.
                if (block.type == "text" && block.text)
                    texts.push_back(*block.text);
            }
        }
        return texts;
    }
};

struct Workspace {
    std::optional<QString> workingDir;
};

struct BaseState {
    std::optional<Workspace> workspace;
};

// The decodeJson overloads demand no field: an absent one leaves its optional empty, and the code
// that uses the record decides whether that matters.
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

// Calls use(record) while the parsed document lives, when it decodes.
template<typename T, typename F>
void withDocument(const QByteArray &bytes, F &&use)
{
    (void)json::parse(bytes, [&](const json::Element &root) {
        // The record lives only for this callback, and its views point into the parsed document,
        // so use must not store them.
        T record;
        if (decodeJson(root, record))
            use(record);
    });
}

// The caller guarantees that offset + count lies within text. Only ASCII digits pass, so a sign or
// space gives nothing. "09" goes from 0 to 9, and the longest field used here, six digits, fits an
// int easily.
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

// The length test comes first because the fixed positions are indexed without further checks. The
// form is strict: "2025-03-14T09:30:05Z" has 20 characters and gives nothing.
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
    // The text names no time zone and is taken as local time. The digit checks do not limit the
    // values, so a failed conversion is handled here.
    const auto local = Date::fromLocalTime(*year, *month, *day, *hour, *minute, *second);
    if (!local)
        return std::nullopt;
    // All six fraction digits are present, so they count as whole microseconds: ".123456" adds
    // 0.123456 seconds.
    return local->addingSeconds(double(*microseconds) / 1e6);
}

// The listing's order is kept, and callers depend on it: messages() takes it as transcript order,
// and lastUserText() walks it backwards. A folder that cannot be listed gives an empty vector.
std::vector<QString> eventFiles(const QString &conversationFolder)
{
    const auto entries = listSessionFiles(conversationFolder + QStringLiteral("/events"), u"json");
    if (!entries)
        return {};
    std::vector<QString> files;
    files.reserve(entries->size());
    for (const DirectoryEntry &entry : *entries)
        files.push_back(entry.path);
    return files;
}

std::optional<QString> workingFolder(const QString &conversationFolder)
{
    const auto bytes = readWholeFile(conversationFolder + QStringLiteral("/base_state.json"));
    if (!bytes)
        return std::nullopt;
    // Stays empty when the document does not decode or lacks the workspace or its folder. The path
    // is an owned QString, so it may outlive the parsed document.
    std::optional<QString> folder;
    withDocument<BaseState>(bytes.value(), [&](const BaseState &state) {
        if (state.workspace)
            folder = state.workspace->workingDir;
    });
    return folder;
}

std::optional<ChatMessage> message(const QString &eventFile)
{
    const auto bytes = readWholeFile(eventFile);
    if (!bytes)
        return std::nullopt;
    const QStringView name = QStringView(eventFile).sliced(eventFile.lastIndexOf(u'/') + 1);
    // The id is the file name less the five characters of ".json": "event-7.json" gives "event-7".
    return eventMessage(bytes.value(), name.chopped(5).toString());
}

std::optional<ChatMessage> eventMessage(const QByteArray &bytes, const QString &id)
{
    std::optional<ChatMessage> made;
    withDocument<Event>(bytes, [&](const Event &event) {
        if (event.kind != "MessageEvent")
            return;
        // Left unset on purpose: an event from any other source, or from none, returns before the
        // role is read.
        MessageRole role;
        if (event.source == "user")
            role = MessageRole::User;
        else if (event.source == "agent")
            role = MessageRole::Assistant;
        else
            return;

        // Text blocks are joined by single line breaks, and an event without any text makes no
        // message.
        QString text = joinedUtf8(event.texts(), u"\n");
        if (text.isEmpty())
            return;

        std::optional<Date> timestamp;
        // A timestamp in another form leaves the message undated but does not drop it.
        if (event.timestamp)
            timestamp = parseEventTime(toQString(*event.timestamp));
        made = ChatMessage(id, role, MessageContent::text(std::move(text)), timestamp,
                           role == MessageRole::Assistant ? std::optional<QString>(QStringLiteral("openhands"))
                                                          : std::nullopt);
    });
    return made;
}

std::optional<QString> lastUserText(const QString &conversationFolder, qsizetype limit)
{
    const std::vector<QString> files = eventFiles(conversationFolder);
    // Searching from the end means that usually few files are opened. An unreadable file, another
    // kind of event or a user message without text does not stop the search.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const auto bytes = readWholeFile(*file);
        if (!bytes)
            continue;
        std::optional<QString> found;
        withDocument<Event>(bytes.value(), [&](const Event &event) {
            if (event.kind != "MessageEvent" || event.source != "user")
                return;
            // The limit is applied while the blocks are joined, so a long prompt is not converted
            // whole for a title.
            if (QString text = textHead(event.texts(), u"\n", limit); !text.isEmpty())
                found = std::move(text);
        });
        if (found)
            return found;
    }
    return std::nullopt;
}

std::vector<ChatMessage> messages(const QString &conversationFolder)
{
    std::vector<ChatMessage> result;
    // Events that make no message are left out without a trace, and a missing folder simply yields
    // an empty transcript.
    for (const QString &file : eventFiles(conversationFolder)) {
        if (auto made = message(file))
            result.push_back(std::move(*made));
    }
    return result;
}

} // namespace kestrune::OpenHandsStore
