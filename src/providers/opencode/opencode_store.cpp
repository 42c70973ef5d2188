/*
 * Rebuilds a session's transcript from the message and part tables within one database read.
 * Message rows that decode become candidates in transcript order, and an index maps each message
 * id to its candidate's position. Part rows then append their text to the candidate they name, and
 * candidates still without text are dropped at the end. The JSON helpers decide which rows count.
 */
#include "providers/opencode/opencode_store.h"

#include "base/json.h"
#include "store/sqlite_snapshot.h"

#include <QDir>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrune::OpenCodeStore {

namespace {

constexpr std::string_view kMessagesQuery =
    "SELECT id, data, time_created FROM message WHERE session_id = ? ORDER BY time_created, id";
// The order is by part id across the session, so parts of different messages may alternate; each
// message still receives its own texts in part id order.
constexpr std::string_view kPartsQuery = "SELECT message_id, data FROM part WHERE session_id = ? ORDER BY id";

// A message row that passed every test but the last: whether any of its parts holds text.
struct Candidate {
    QString id;
    MessageRole role;
    std::optional<QString> model;
    std::optional<Date> timestamp;
    QString text;
};

// is_transparent here and in std::equal_to<> lets find() take a string_view against std::string
// keys; with either missing, each lookup would need a std::string.
struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// Looked up with the views of the part rows, so that no key is copied per part.
using CandidateIndex = std::unordered_map<std::string, size_t, TransparentHash, std::equal_to<>>;

} // namespace

// The outputs are written only when the role is accepted, and the model only for an assistant: a
// user row with a "modelID" leaves model as the caller set it.
bool decodeMessageData(std::string_view data, MessageRole &role, std::optional<QString> &model)
{
    bool decoded = false;
    json::parse(data, [&](const json::Element &root) {
        json::Fields fields(root);
        // A view into the parsed document, so it is compared inside the callback and never carried
        // out of it.
        std::optional<std::string_view> roleText;
        std::optional<QString> modelId;
        fields.optional("role", roleText);
        fields.optional("modelID", modelId);
        if (!fields || !roleText)
            return;
        if (*roleText == "user") {
            role = MessageRole::User;
        } else if (*roleText == "assistant") {
            role = MessageRole::Assistant;
            model = std::move(modelId);
        } else {
            return;
        }
        decoded = true;
    });
    return decoded;
}

std::optional<QString> partText(std::string_view data)
{
    std::optional<QString> text;
    json::parse(data, [&](const json::Element &root) {
        json::Fields fields(root);
        std::optional<std::string_view> type;
        std::optional<std::string_view> value;
        fields.optional("type", type);
        fields.optional("text", value);
        // An empty text counts as no text, which keeps messages() from adding a separator with
        // nothing after it.
        if (fields && type == "text" && value && !value->empty())
            text = toQString(*value);
    });
    return text;
}

QString databasePath(const QString &home)
{
    return QDir(home).filePath(QStringLiteral(".local/share/opencode/opencode.db"));
}

std::optional<Date> dateFromMilliseconds(std::optional<double> milliseconds)
{
    if (!milliseconds)
        return std::nullopt;
    // Dividing by a floating-point 1000 keeps the fraction: 1500 becomes 1.5 seconds.
    return Date(*milliseconds / 1000.0);
}

Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath, const QString &sessionId)
{
    const QStringList bindings{sessionId};
    std::vector<Candidate> candidates;
    CandidateIndex index;
    auto read = SQLiteSnapshot::read(databasePath, [&](sqlite3 *db) -> Result<bool, SQLiteError> {
        // A read may be repeated when the database changed under it.
        candidates.clear();
        // The index holds positions in candidates, so both are emptied together; a leftover entry
        // would survive try_emplace and could point to the wrong message.
        index.clear();
        bool anyRow = false;
        auto failure = SQLiteSnapshot::forEachRow(db, kMessagesQuery, bindings, [&](const SQLiteRow &row) {
            anyRow = true;
            const auto id = row.text(0);
            const auto data = row.text(1);
            if (!id || !data)
                return;
            // User is only a placeholder until decodeMessageData sets the role; a row that fails
            // there is never stored.
            Candidate candidate{toQString(*id), MessageRole::User, std::nullopt,
                                dateFromMilliseconds(row.number(2)), QString()};
            if (!decodeMessageData(*data, candidate.role, candidate.model))
                return;
            // This must come before push_back, as the size is then the new candidate's position:
            // with two stored, the third gets 2.
            index.try_emplace(std::string(*id), candidates.size());
            candidates.push_back(std::move(candidate));
        });
        if (failure)
            return std::move(*failure);
        // Without a message row no part could find an owner, so the second query is spared.
        if (!anyRow)
            return true;
        failure = SQLiteSnapshot::forEachRow(db, kPartsQuery, bindings, [&](const SQLiteRow &row) {
            const auto messageId = row.text(0);
            const auto data = row.text(1);
            if (!messageId || !data)
                return;
            const auto found = index.find(*messageId);
            // Parts of messages rejected above have no index entry and are dropped here.
            if (found == index.end())
                return;
            auto text = partText(*data);
            if (!text)
                return;
            // The reference stays valid because candidates does not grow during the part query.
            QString &joined = candidates[found->second].text;
            // Only later texts bring a blank line with them: "a" then "b" gives "a\n\nb".
            if (joined.isEmpty()) {
                joined = std::move(*text);
            } else {
                joined += QStringLiteral("\n\n");
                joined += *text;
            }
        });
        if (failure)
            return std::move(*failure);
        return true;
    });
    if (!read)
        return std::move(read).error();

    std::vector<ChatMessage> result;
    result.reserve(candidates.size());
    for (Candidate &candidate : candidates) {
        // Messages whose parts held no text, such as those with parts of other types only, end
        // here.
        if (candidate.text.isEmpty())
            continue;
        result.emplace_back(std::move(candidate.id), candidate.role, MessageContent::text(std::move(candidate.text)),
                            candidate.timestamp, std::move(candidate.model));
    }
    return result;
}

} // namespace kestrune::OpenCodeStore
