/*
 * Turns the JSON value of a conversation row into either a short listing or the full list of
 * messages. Records and decoders are templates on the text type: decode() fills them with QString,
 * which outlives the parse, while listing() uses string views and copies out just the prompt's
 * head and the date. Both go through withHistory, which hands over the entries while the parsed
 * value is alive. conversationMessages() runs the whole path: fetch the row, decode it, build the
 * messages.
 */
#include "providers/amazonq/amazonq_store.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/timestamp.h"
#include "store/sqlite_snapshot.h"

#include <QDir>

namespace kestrune::AmazonQStore {

// Found by argument-dependent lookup from the JSON layer, so they live in this namespace.
template<typename Text>
static bool decodeJson(const json::Element &value, BasicPromptBox<Text> &out)
{
    json::Fields fields(value);
    fields.optional("prompt", out.prompt);
    return fields.ok();
}

template<typename Text>
static bool decodeJson(const json::Element &value, BasicUserContent<Text> &out)
{
    json::Fields fields(value);
    fields.optional("Prompt", out.prompt);
    fields.optional("CancelledToolUses", out.cancelled);
    return fields.ok();
}

template<typename Text>
static bool decodeJson(const json::Element &value, BasicUserTurn<Text> &out)
{
    json::Fields fields(value);
    fields.optional("timestamp", out.timestamp);
    fields.optional("content", out.content);
    return fields.ok();
}

template<typename Text>
static bool decodeJson(const json::Element &value, BasicTurnBox<Text> &out)
{
    json::Fields fields(value);
    fields.optional("message_id", out.messageId);
    fields.optional("content", out.content);
    return fields.ok();
}

template<typename Text>
static bool decodeJson(const json::Element &value, BasicAssistantTurn<Text> &out)
{
    json::Fields fields(value);
    fields.optional("Response", out.response);
    fields.optional("ToolUse", out.toolUse);
    return fields.ok();
}

template<typename Text>
static bool decodeJson(const json::Element &value, BasicEntry<Text> &out)
{
    json::Fields fields(value);
    fields.optional("user", out.user);
    fields.optional("assistant", out.assistant);
    return fields.ok();
}

// Calls use(history) while the parsed value lives, when it decodes.
template<typename Text, typename F>
static void withHistory(std::string_view value, F &&use)
{
    // With string views as Text the entries point into the parsed value, so the callback must copy
    // whatever it wants to keep.
    json::parse(value, [&](const json::Element &root) {
        json::Fields fields(root);
        std::optional<std::vector<BasicEntry<Text>>> history;
        fields.optional("history", history);
        // A value without "history" still reaches the callback, with an empty vector; one that
        // fails to decode never does. Callers tell the two apart by whether they were called.
        if (fields)
            use(std::move(history).value_or(std::vector<BasicEntry<Text>>()));
    });
}

// The result points into the given history and is valid only as long as that is; null when no
// entry has a non-empty prompt.
template<typename Text>
static const std::optional<Text> *firstPromptOf(const std::vector<BasicEntry<Text>> &history)
{
    for (const auto &entry : history) {
        if (entry.user && entry.user->content && entry.user->content->prompt) {
            const auto &prompt = entry.user->content->prompt->prompt;
            if (prompt && prompt->size() > 0)
                return &prompt;
        }
    }
    return nullptr;
}

static QString asQString(const QString &text)
{
    return text;
}

// Together with the QString overload this lets lastTimestampOf serve both text types and convert
// just the stamps it tries.
static QString asQString(std::string_view text)
{
    return toQString(text);
}

template<typename Text>
static std::optional<Date> lastTimestampOf(const std::vector<BasicEntry<Text>> &history)
{
    // Walks back from the last entry and stops at the first stamp that parses, so "newest" rests
    // on the entries being stored in time order. A stamp that does not parse is passed over for an
    // earlier one.
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
        if (!entry->user || !entry->user->timestamp)
            continue;
        if (const auto stamp = date(asQString(*entry->user->timestamp)))
            return stamp;
    }
    return std::nullopt;
}

QStringList databasePaths(const QString &home)
{
    const QDir folder(home);
    // Both paths are returned whether or not they exist; the caller has to check.
    return {folder.filePath(QStringLiteral(".local/share/amazon-q/data.sqlite3")),
            folder.filePath(QStringLiteral("Library/Application Support/amazon-q/data.sqlite3"))};
}

std::optional<History> decode(std::string_view value)
{
    std::optional<History> result;
    withHistory<QString>(value, [&](History history) { result = std::move(history); });
    return result;
}

std::optional<Listing> listing(std::string_view value, qsizetype limit)
{
    std::optional<Listing> result;
    withHistory<std::string_view>(value, [&](const std::vector<BasicEntry<std::string_view>> &history) {
        if (history.empty())
            return;
        // Made before the prompt is looked up, so a history with entries but no usable prompt
        // still gives a listing.
        Listing &made = result.emplace();
        if (const auto *prompt = firstPromptOf(history))
            made.firstPrompt = textHead(**prompt, limit);
        made.lastTimestamp = lastTimestampOf(history);
    });
    return result;
}

std::vector<ChatMessage> messages(const History &history, const QString &sessionId)
{
    std::vector<ChatMessage> result;
    result.reserve(history.size() * 2);
    const QString model = QStringLiteral("amazonq");
    for (size_t position = 0; position < history.size(); ++position) {
        const Entry &entry = history[position];
        // Counts entries, not messages: if entry 0 yields nothing, the user message of entry 1
        // still ends in "-user-1".
        const QString number = QString::number(position);
        if (entry.user) {
            QString text;
            if (const auto &content = entry.user->content) {
                // A present but empty prompt is the text: the cancelled box stands in only for a missing one.
                if (content->prompt && content->prompt->prompt)
                    text = *content->prompt->prompt;
                else if (content->cancelled && content->cancelled->prompt)
                    text = *content->cancelled->prompt;
            }
            if (!text.isEmpty())
                result.emplace_back(sessionId + QStringLiteral("-user-") + number, MessageRole::User,
                                    MessageContent::text(std::move(text)), date(entry.user->timestamp));
        }
        if (entry.assistant) {
            // A present response wins even without content.
            const auto &box = entry.assistant->response ? entry.assistant->response : entry.assistant->toolUse;
            // The assistant's records hold no time stamp, so these messages carry no date.
            if (box && box->content && !box->content->isEmpty())
                result.emplace_back(box->messageId.value_or(sessionId + QStringLiteral("-asst-") + number),
                                    MessageRole::Assistant, MessageContent::text(*box->content), std::nullopt, model);
        }
    }
    return result;
}

std::optional<QString> firstPrompt(const History &history)
{
    const auto *prompt = firstPromptOf(history);
    return prompt ? *prompt : std::nullopt;
}

std::optional<Date> lastTimestamp(const History &history)
{
    return lastTimestampOf(history);
}

std::optional<Date> date(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Assumes that the first dot starts the fraction of the seconds; text without one is parsed as
    // it stands.
    const qsizetype dot = text->indexOf(u'.');
    if (dot < 0)
        return parseTimestamp(*text);
    qsizetype end = dot + 1;
    while (end < text->size() && text->at(end).isDigit())
        ++end;
    // For "2024-05-01T10:20:30.123456789+02:00" the dot is at 19 and end is 29, giving 9 digits.
    // The first 23 characters plus the text from 29 on make "2024-05-01T10:20:30.123+02:00".
    // Having at least four digits ensures that the cut at dot + 4 stays inside the fraction.
    const qsizetype digits = end - dot - 1;
    // Nanoseconds and a zone ("…30.123456789+02:00"): kept to milliseconds, which every reader takes.
    if (end == text->size() || digits < 4)
        return parseTimestamp(*text);
    return parseTimestamp(QStringView(*text).first(dot + 4).toString().append(QStringView(*text).mid(end)));
}

Result<std::vector<ChatMessage>, SQLiteError> conversationMessages(const QString &databasePath, const QString &key)
{
    const auto value = SQLiteSnapshot::value(databasePath, u"conversations", key);
    if (!value)
        return value.error();
    if (!*value)
        return std::vector<ChatMessage>();
    const auto history = decode(std::string_view((*value)->constData(), size_t((*value)->size())));
    if (!history)
        return std::vector<ChatMessage>();
    // The row's key doubles as the session id from which message ids are built.
    return messages(*history, key);
}

} // namespace kestrune::AmazonQStore
