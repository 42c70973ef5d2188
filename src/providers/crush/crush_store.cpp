/*
 * Reads the messages of one session from a Crush database and turns their JSON parts into plain
 * text. messages() runs the query, message() makes a chat message of a row or rejects it, and
 * partsText() and date() convert the columns. Rows may arrive in any order: each is kept with the
 * place the query gave it and sorted at the end.
 */
#include "providers/crush/crush_store.h"

#include "base/json.h"
#include "model/text_helpers.h"
#include "providers/database_store.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace kestrune::CrushStore {

namespace {

// Values from here on are taken as milliseconds. As seconds this would be a date after the year
// 5000, as milliseconds it is one in 1973, so present-day stamps of either unit fall clearly on
// one side.
constexpr double kMillisecondsFrom = 1e11;

// Crush stamps messages in whole seconds in some versions, so a prompt and its answer often share one
// created_at; their random ids would then decide the order. The row id keeps the order they were written.
// Only the keys are sorted, and each row comes with its place: SQLite's sorter would copy every row whole,
// parts of tens of megabytes included, several times over.
constexpr std::string_view kMessagesQuery =
    "SELECT m.role, m.model, m.parts, m.created_at, o.place FROM "
    "(SELECT rowid AS key, row_number() OVER (ORDER BY created_at, rowid) AS place FROM messages "
    "WHERE session_id = ?) AS o JOIN messages AS m ON m.rowid = o.key";
// For a table without row ids.
constexpr std::string_view kMessagesByIdQuery =
    "SELECT role, model, parts, created_at, row_number() OVER (ORDER BY created_at, id) FROM messages "
    "WHERE session_id = ?";

std::optional<ChatMessage> message(const SQLiteRow &row)
{
    // A NULL role equals neither name, so its row is left out like those of other roles.
    const auto role = row.text(0);
    if (role != "user" && role != "assistant")
        return std::nullopt;
    // NULL parts count as an empty list, which gives no text and so no message.
    QString text = partsText(row.text(2).value_or(std::string_view("[]")));
    if (text.isEmpty())
        return std::nullopt;
    const bool isUser = *role == "user";
    return ChatMessage(DatabaseStore::throwAwayMessageId(), isUser ? MessageRole::User : MessageRole::Assistant,
                       MessageContent::text(std::move(text)), date(row.number(3)),
                       isUser ? std::nullopt : row.string(1));
}

} // namespace

QString partsText(std::string_view parts)
{
    QString joined;
    json::parse(parts, [&](const json::Element &root) {
        json::Array array;
        if (root.get(array) != simdjson::SUCCESS)
            return;
        // These are views into the parsed document, so they are joined before the callback
        // returns.
        std::vector<std::string_view> texts;
        for (const json::Element element : array) {
            json::Fields part(element);
            std::optional<std::string_view> type;
            part.optional("type", type);
            std::optional<std::string_view> text;
            if (const auto data = part.find("data")) {
                json::Fields dataFields(*data);
                dataFields.optional("text", text);
                // A part that does not decode leaves the callback before the join: the whole
                // message then has no text, not just this part.
                if (!dataFields)
                    return;
            }
            if (!part)
                return;
            // Other kinds of parts are passed over: text "a", a part of another type and text "b"
            // give "a" and "b" on two lines.
            if (type == "text" && text)
                texts.push_back(*text);
        }
        joined = joinedUtf8(texts, u"\n");
    });
    return joined;
}

QString databasePath(const QString &projectFolder)
{
    return QDir(projectFolder).filePath(QStringLiteral(".crush/crush.db"));
}

std::optional<Date> date(std::optional<double> secondsOrMilliseconds)
{
    if (!secondsOrMilliseconds)
        return std::nullopt;
    const double value = *secondsOrMilliseconds;
    // 1700000000 stays as it is and 1700000000000 is divided to the same moment. The absolute
    // value treats times before 1970 alike.
    return Date(std::fabs(value) >= kMillisecondsFrom ? value / 1000.0 : value);
}

Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath, const QString &sessionId)
{
    std::vector<std::pair<double, ChatMessage>> placed;
    const QStringList bindings{sessionId};
    const auto restart = [&] { placed.clear(); };
    const auto visit = [&](const SQLiteRow &row) {
        if (auto made = message(row))
            placed.emplace_back(row.number(4).value_or(0), std::move(*made));
    };
    // Only a statement that cannot be prepared leads to the second query, as happens when the
    // table has no rowid. Other failures are returned as they are, since another query would not
    // help a database that cannot be read.
    auto failure = DatabaseStore::visitRows(databasePath, kMessagesQuery, bindings, restart, visit);
    if (failure && failure->operation == u"prepare")
        failure = DatabaseStore::visitRows(databasePath, kMessagesByIdQuery, bindings, restart, visit);
    if (failure)
        return std::move(*failure);
    // The places come from row_number() and differ from row to row, so an unstable sort is enough.
    // Rows that gave no message leave gaps, which do no harm: places 4, 1 and 2 end up as 1, 2 and
    // 4.
    std::sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<ChatMessage> result;
    result.reserve(placed.size());
    for (auto &[place, made] : placed)
        result.push_back(std::move(made));
    return result;
}

} // namespace kestrune::CrushStore
