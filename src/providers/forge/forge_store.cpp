/*
 * Reads a conversation's stored context into chat messages and turns the database's time texts
 * into dates. The messages overload that takes a database path queries the context by conversation
 * id and passes the first row's text to the overload that takes JSON. That one decodes every entry
 * before it makes a message, so a context is taken whole or not at all. Decoded entries are only
 * views into the parsed JSON, so they must become QStrings before the parse callback returns.
 */
#include "providers/forge/forge_store.h"

#include "base/json.h"
#include "model/timestamp.h"
#include "providers/database_store.h"
#include "store/sqlite_snapshot.h"

#include <QDate>
#include <QDir>

namespace kestrune::ForgeStore {

namespace {

constexpr std::string_view kContextQuery = "SELECT context FROM conversations WHERE conversation_id = ?";
// What QDate::toJulianDay gives for 1970-01-01. Subtracting it leaves days since the epoch:
// 1970-01-02 is 2440589, so 1.
constexpr qint64 kJulianDayOf1970 = 2440588;

struct Entry {
    MessageRole role;
    // Borrowed from the parsed JSON: an Entry must not outlive the json::parse callback it was
    // decoded in.
    std::string_view content;
};

// Every user and assistant entry of the context, or nothing when any level of it has a key of another JSON
// type: "messages" not an array, an entry or its "message" or "text" not an object, a "role" or "content"
// not a string.
std::optional<std::vector<Entry>> decodeEntries(const json::Element &root)
{
    json::Fields context(root);
    const auto messages = context.find("messages");
    if (!context)
        return std::nullopt;
    std::vector<Entry> entries;
    if (!messages)
        return entries;
    json::Array array;
    if (messages->get(array) != simdjson::SUCCESS)
        return std::nullopt;
    entries.reserve(array.size());
    for (const json::Element item : array) {
        json::Fields entry(item);
        if (!entry)
            return std::nullopt;
        const auto message = entry.find("message");
        // A missing key skips just this entry, while a wrong type gives up the whole context;
        // "text" below follows the same rule.
        if (!message)
            continue;
        json::Fields messageFields(*message);
        if (!messageFields)
            return std::nullopt;
        const auto text = messageFields.find("text");
        if (!text)
            continue;
        json::Fields textFields(*text);
        std::optional<std::string_view> role;
        std::optional<std::string_view> content;
        textFields.optional("role", role);
        textFields.optional("content", content);
        // Tested before the missing content is skipped, so a role of the wrong type rejects the
        // context even in an entry that has no content.
        if (!textFields)
            return std::nullopt;
        if (!content)
            continue;
        // The match is exact and case-sensitive. A missing role compares unequal to both names, so
        // it is dropped like an unknown one.
        if (role == "User")
            entries.push_back({MessageRole::User, *content});
        else if (role == "Assistant")
            entries.push_back({MessageRole::Assistant, *content});
    }
    return entries;
}

} // namespace

QString databasePath(const QString &home)
{
    return QDir(home).filePath(QStringLiteral(".forge/.forge.db"));
}

std::optional<Date> date(std::string_view text)
{
    // yyyy-MM-dd HH:mm:ss.SSSSSS
    constexpr std::string_view kLayout = "0000-00-00 00:00:00.000000";
    // The fixed offsets below rely on this: with exactly 26 characters each field lies inside the
    // text.
    if (text.size() != kLayout.size())
        return std::nullopt;
    // Only the separators are compared here; a '0' in the layout marks a place left to the digit
    // parsing below. A "T" instead of the blank at index 10 fails.
    for (size_t index = 0; index < kLayout.size(); ++index) {
        if (kLayout[index] != '0' && text[index] != kLayout[index])
            return std::nullopt;
    }
    const auto year = parseASCIIDigits(text, 0, 4);
    const auto month = parseASCIIDigits(text, 5, 2);
    const auto day = parseASCIIDigits(text, 8, 2);
    const auto hour = parseASCIIDigits(text, 11, 2);
    const auto minute = parseASCIIDigits(text, 14, 2);
    const auto second = parseASCIIDigits(text, 17, 2);
    const auto micro = parseASCIIDigits(text, 20, 6);
    if (!year || !month || !day || !hour || !minute || !second || !micro)
        return std::nullopt;
    const QDate calendarDay(*year, *month, *day);
    // QDate rejects days such as 2023-02-29, but the clock fields need their own bounds. A leap
    // second written as 60 gives nothing.
    if (!calendarDay.isValid() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const qint64 days = calendarDay.toJulianDay() - kJulianDayOf1970;
    // 1970-01-02 00:01:00.500000 gives 1 * 86400 + 60 + 0.5 = 86460.5 seconds.
    return Date(double(days * 86400 + *hour * 3600 + *minute * 60 + *second) + *micro / 1e6);
}

std::optional<QString> userText(const QString &content)
{
    static const QString open = QStringLiteral("<task>");
    static const QString close = QStringLiteral("</task>");
    QString text;
    const qsizetype start = content.indexOf(open);
    if (start >= 0) {
        const qsizetype from = start + open.size();
        const qsizetype end = content.indexOf(close, from);
        // A task that is never closed runs to the end of the content, since a length of -1 takes
        // the rest. Text around the tags is dropped: "a <task> b </task> c" gives "b".
        text = QStringView(content).mid(from, end < 0 ? -1 : end - from).trimmed().toString();
    } else {
        text = content.trimmed();
        if (text.startsWith(u'<'))
            return std::nullopt;
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath, const QString &conversationId)
{
    std::vector<ChatMessage> result;
    bool first = true;
    const auto failure = DatabaseStore::visitRows(
        databasePath, kContextQuery, {conversationId},
        [&] {
            // Both captured variables go back to their start together: a row visited after this
            // would be skipped if first stayed false.
            result.clear();
            first = true;
        },
        [&](const SQLiteRow &row) {
            if (!first)
                return;
            first = false;
            if (const auto context = row.text(0))
                result = messages(*context);
        });
    // Checked before result is returned, so a read that fails after its first row gives the error
    // and not the messages already decoded.
    if (failure)
        return *failure;
    return result;
}

std::vector<ChatMessage> messages(std::string_view context)
{
    std::vector<ChatMessage> result;
    json::parse(context, [&](const json::Element &root) {
        const auto entries = decodeEntries(root);
        if (!entries)
            return;
        result.reserve(entries->size());
        for (const Entry &entry : *entries) {
            QString content = toQString(entry.content);
            std::optional<QString> text;
            // Only user entries are unwrapped and trimmed. Assistant text is kept exactly as
            // stored, so one of blanks alone still makes a message.
            if (entry.role == MessageRole::User)
                text = userText(content);
            else if (!content.isEmpty())
                text = std::move(content);
            if (!text)
                continue;
            const bool isUser = entry.role == MessageRole::User;
            result.emplace_back(DatabaseStore::throwAwayMessageId(), entry.role, MessageContent::text(std::move(*text)),
                                std::nullopt, isUser ? std::nullopt : std::optional<QString>(QStringLiteral("forge")));
        }
    });
    return result;
}

} // namespace kestrune::ForgeStore
