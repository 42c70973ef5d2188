/*
 * Scans each Amazon Q database once and turns its conversation rows into projects with a single
 * session each. The scan builds the sessions while it looks for projects and passes them to one
 * reader shared by all projects of that database. Listing a scanned project is then a hash lookup,
 * while messages are fetched from the database on each call.
 */
#include "providers/amazonq/amazonq_project_provider.h"

#include "model/unreadable.h"
#include "providers/amazonq/amazonq_store.h"
#include "providers/database_store.h"
#include "store/folder_listing.h"

namespace kestrune {

namespace {

constexpr std::string_view kConversationsQuery = "SELECT key, value FROM conversations";

} // namespace

AmazonQProjectProvider::AmazonQProjectProvider(QString home) : m_home(std::move(home)) {}

void AmazonQProjectProvider::projects(const Agent::ProjectSink &sink)
{
    for (const QString &database : AmazonQStore::databasePaths(m_home)) {
        if (!isRegularFile(database))
            continue;
        const std::optional<Date> databaseDate = DatabaseStore::modificationDate(database);
        // Keeps the order in which the rows arrived, which the hash beside it does not.
        std::vector<QString> keys;
        QHash<QString, Agent::Session> scanned;
        const auto failure = DatabaseStore::visitRows(
            database, kConversationsQuery, {},
            [&] {
                // Both containers are emptied together, since each key in the list must have its
                // session in the hash.
                keys.clear();
                scanned.clear();
            },
            [&](const SQLiteRow &row) {
                const auto key = row.string(0);
                const auto value = row.text(1);
                if (!key || !value)
                    return;
                auto session = AmazonQProject::session(database, *key, *value, databaseDate);
                // The first row that yields a session wins for a repeated key, so no project is
                // handed out twice from one database.
                if (!session || scanned.contains(*key))
                    return;
                keys.push_back(*key);
                scanned.insert(*key, std::move(*session));
            });
        // A failed scan drops the rows already gathered from this database and moves on to the
        // next one.
        if (failure)
            continue;
        const auto reader = std::make_shared<const AmazonQProject>(database, std::move(scanned));
        for (const QString &key : keys)
            sink(Agent::Project(key, key, reader));
    }
}

AmazonQProject::AmazonQProject(QString databasePath, QHash<QString, Agent::Session> scanned)
    : m_databasePath(std::move(databasePath)), m_scanned(std::move(scanned))
{
}

std::optional<Agent::Session> AmazonQProject::session(const QString &databasePath, const QString &key,
                                                      std::string_view value, const std::optional<Date> &databaseDate)
{
    auto listed = AmazonQStore::listing(value, Agent::Session::kLastMessageLimit);
    if (!listed)
        return std::nullopt;
    // The newest readable user time stamp comes first, then the database file's date, then the
    // distant past.
    const Date lastModified = listed->lastTimestamp.value_or(databaseDate.value_or(Date::distantPast()));
    return Agent::Session(std::move(listed->firstPrompt), key, databasePath, key, lastModified,
                          Agent::ProviderType::Amazonq);
}

std::vector<Agent::Session> AmazonQProject::loadSessions(const Agent::Project &project) const
{
    // A scanned session is returned as it was at scan time, even if the row has changed since.
    if (const auto scanned = m_scanned.constFind(project.id); scanned != m_scanned.cend())
        return {*scanned};
    // Two levels of absence: an error means the read failed and is reported, while an empty value
    // inside a success just gives no session.
    const auto value = SQLiteSnapshot::value(m_databasePath, u"conversations", project.id);
    if (!value) {
        reportUnreadable(m_databasePath, value.error().readError());
        return {};
    }
    if (!*value)
        return {};
    auto made = session(m_databasePath, project.id, std::string_view((*value)->constData(), size_t((*value)->size())),
                        DatabaseStore::modificationDate(m_databasePath));
    if (!made)
        return {};
    return {std::move(*made)};
}

Agent::MessagesResult AmazonQProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = AmazonQStore::conversationMessages(m_databasePath, session.id());
    // The database's error is dropped here, so the caller sees an empty conversation instead of a
    // failure.
    if (!messages)
        return std::vector<ChatMessage>();
    return std::move(messages).value();
}

} // namespace kestrune
