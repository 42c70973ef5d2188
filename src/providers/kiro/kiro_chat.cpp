/*
 * Reads a chat document in two ways: decode fills a ChatFile that messages turns into a
 * conversation, while listing walks views of the same JSON and converts little more than a title.
 * The decodeEntry and decodeChat templates give both ways the same keys, and timeOf gives them the
 * same date. The two marker constants are shared as well, so a title and the prompt it comes from
 * are cut at the same place.
 */
#include "providers/kiro/kiro_chat.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/text_helpers.h"

namespace kestrune::KiroChat {

namespace {

// The document as views into its parse, for a listing that converts no more of a prompt than it shows.
struct EntryView {
    std::optional<std::string_view> role;
    std::optional<std::string_view> content;
};

// The entries are views and hold good only during the parse, so listing copies what it needs
// before its callback ends.
struct ChatView {
    std::optional<std::string_view> executionId;
    std::optional<std::vector<EntryView>> chat;
    std::optional<Metadata> metadata;
};

// The same keys for a record and its view.
template<typename Record>
bool decodeEntry(const json::Element &value, Record &out)
{
    json::Fields fields(value);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    return fields.ok();
}

template<typename Record>
bool decodeChat(const json::Element &value, Record &out)
{
    json::Fields fields(value);
    fields.optional("executionId", out.executionId);
    fields.optional("chat", out.chat);
    fields.optional("metadata", out.metadata);
    return fields.ok();
}

constexpr std::string_view kIdentityOpening = "# Identity";
constexpr std::string_view kEnvironmentContext = "<EnvironmentContext>";

std::optional<Date> timeOf(const std::optional<Metadata> &metadata)
{
    if (!metadata)
        return std::nullopt;
    // The end time wins over the start time, and milliseconds become seconds: a start of 1000 and
    // an end of 2500 give 2.5. With neither there is no date.
    const std::optional<double> milliseconds = metadata->endTime ? metadata->endTime : metadata->startTime;
    if (!milliseconds)
        return std::nullopt;
    return Date(*milliseconds / 1000.0);
}

} // namespace

bool decodeJson(const json::Element &value, Entry &out)
{
    return decodeEntry(value, out);
}

bool decodeJson(const json::Element &value, Metadata &out)
{
    json::Fields fields(value);
    fields.optional("modelId", out.modelId);
    fields.optional("startTime", out.startTime);
    fields.optional("endTime", out.endTime);
    return fields.ok();
}

bool decodeJson(const json::Element &value, ChatFile &out)
{
    return decodeChat(value, out);
}

namespace {

bool decodeJson(const json::Element &value, EntryView &out)
{
    return decodeEntry(value, out);
}

bool decodeJson(const json::Element &value, ChatView &out)
{
    return decodeChat(value, out);
}

} // namespace

std::optional<Date> ChatFile::time() const
{
    return timeOf(metadata);
}

std::optional<ChatFile> decode(const QByteArray &bytes)
{
    ChatFile file;
    // A failed decode may leave the file partly filled, so this flag, not the contents, tells
    // whether there is a result. It stays false if the callback is not run.
    bool decoded = false;
    (void)json::parse(bytes,
                      [&](const json::Element &root) { decoded = decodeJson(root, file); });
    if (!decoded)
        return std::nullopt;
    return file;
}

std::optional<Listing> listing(const QByteArray &bytes, qsizetype limit)
{
    std::optional<Listing> result;
    (void)json::parse(bytes, [&](const json::Element &root) {
        ChatView chat;
        if (!decodeJson(root, chat))
            return;
        // From here on there is a result, even for a document without a chat; hasChat tells that
        // case from a chat with no usable title.
        Listing &made = result.emplace();
        if (chat.executionId)
            made.executionId = toQString(*chat.executionId);
        made.time = timeOf(chat.metadata);
        if (!chat.chat)
            return;
        made.hasChat = true;
        // Walks from the newest entry back and stops at the first title found. If the last human
        // entry opens with "# Identity" and the one before it says "Fix the build", the title is
        // "Fix the build".
        for (auto entry = chat.chat->rbegin(); entry != chat.chat->rend() && !made.title; ++entry) {
            if (entry->role != "human" || !entry->content || entry->content->starts_with(kIdentityOpening))
                continue;
            // When the marker is absent, find returns npos and substr keeps the whole content;
            // "Hi<EnvironmentContext>..." gives "Hi".
            const std::string_view prompt = entry->content->substr(0, entry->content->find(kEnvironmentContext));
            // A prompt that is blank before the marker gives no title, and the search goes on to
            // an older entry.
            if (QString text = textHead(prompt, limit, TextHead::Spaces::Trim); !text.isEmpty())
                made.title = std::move(text);
        }
    });
    return result;
}

std::optional<QString> promptText(const QString &content)
{
    // The test looks at the very start of the untrimmed content, as listing does, so both pass
    // over the same entries.
    if (content.startsWith(QLatin1StringView(kIdentityOpening)))
        return std::nullopt;
    const qsizetype context = content.indexOf(QLatin1StringView(kEnvironmentContext));
    const QStringView prompt = context < 0 ? QStringView(content) : QStringView(content).first(context);
    // The trimmed prompt is still a view into content, which sharedPart takes along with it. A
    // prompt that was only context or blanks ends up empty and gives nothing.
    QString text = sharedPart(content, prompt.trimmed());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::vector<ChatMessage> messages(const ChatFile &file)
{
    std::vector<ChatMessage> result;
    if (!file.chat)
        return result;
    // The document's one date is given to each message, so their order comes from the chat list
    // and not from their times.
    const std::optional<Date> time = file.time();
    // The model named in the metadata marks each reply; without one the name "kiro" is used. User
    // messages carry no model.
    const QString model = file.metadata && file.metadata->modelId ? *file.metadata->modelId : QStringLiteral("kiro");
    for (const Entry &entry : *file.chat) {
        if (!entry.role || !entry.content)
            continue;
        if (*entry.role == u"human") {
            if (std::optional<QString> prompt = promptText(*entry.content))
                result.emplace_back(randomMessageId(), MessageRole::User, MessageContent::text(std::move(*prompt)), time);
        } else if (*entry.role == u"bot") {
            // Only the exact acknowledgement is the agent's echo of its instructions.
            if (*entry.content == u"I will follow these instructions.")
                continue;
            // Trimming comes after the comparison above, so that test sees the reply exactly as
            // stored. A reply of blanks alone is dropped.
            QString reply = entry.content->trimmed();
            if (!reply.isEmpty())
                result.emplace_back(randomMessageId(), MessageRole::Assistant, MessageContent::text(std::move(reply)),
                                    time, model);
        }
    }
    return result;
}

} // namespace kestrune::KiroChat
