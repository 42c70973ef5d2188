#include "providers/crush/crush_store.h"

#include "base/json.h"
#include "providers/database_store.h"

#include <QDir>

#include <cmath>
#include <string_view>
#include <vector>

namespace kestrune::CrushStore {

namespace {

constexpr double kMillisecondsFrom = 1e11;

// Crush stamps messages in whole seconds in some versions, so a prompt and its answer often share one
// created_at; their random ids would then decide the order. The row id keeps the order they were written.
constexpr std::string_view kMessagesQuery =
    "SELECT role, model, parts, created_at FROM messages WHERE session_id = ? ORDER BY created_at, rowid";
// For a table without row ids.
constexpr std::string_view kMessagesByIdQuery =
    "SELECT role, model, parts, created_at FROM messages WHERE session_id = ? ORDER BY created_at, id";

std::optional<ChatMessage> message(const SQLiteRow &row)
{
    const auto role = row.text(0);
    if (role != "user" && role != "assistant")
        return std::nullopt;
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
        std::vector<std::string_view> texts;
        for (const json::Element element : array) {
            json::Fields part(element);
            std::optional<std::string_view> type;
            part.optional("type", type);
            std::optional<std::string_view> text;
            if (const auto data = part.find("data")) {
                json::Fields dataFields(*data);
                dataFields.optional("text", text);
                if (!dataFields)
                    return;
            }
            if (!part)
                return;
            if (type == "text" && text)
                texts.push_back(*text);
        }
        for (size_t index = 0; index < texts.size(); ++index) {
            if (index > 0)
                joined += u'\n';
            joined += toQString(texts[index]);
        }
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
    return Date(std::fabs(value) >= kMillisecondsFrom ? value / 1000.0 : value);
}

Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath, const QString &sessionId)
{
    std::vector<ChatMessage> result;
    const QStringList bindings{sessionId};
    const auto restart = [&] { result.clear(); };
    const auto visit = [&](const SQLiteRow &row) {
        if (auto made = message(row))
            result.push_back(std::move(*made));
    };
    auto failure = DatabaseStore::visitRows(databasePath, kMessagesQuery, bindings, restart, visit);
    if (failure && failure->operation == u"prepare")
        failure = DatabaseStore::visitRows(databasePath, kMessagesByIdQuery, bindings, restart, visit);
    if (failure)
        return std::move(*failure);
    return result;
}

} // namespace kestrune::CrushStore
