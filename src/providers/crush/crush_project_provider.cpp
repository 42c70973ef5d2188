/*
 * Looks for a database in each known project folder and lists the sessions it holds. projects()
 * checks that the file exists without opening it, and the resulting CrushProject keeps nothing but
 * its path. All sessions of a project carry that same path, so loadMessages() needs the session id
 * to pick the right rows.
 */
#include "providers/crush/crush_project_provider.h"

#include "providers/crush/crush_store.h"
#include "providers/database_store.h"
#include "store/folder_listing.h"
#include "store/known_project_paths.h"

#include <algorithm>

namespace kestrune {

namespace {

// loadSessions() reads these columns by position, so the two must change together. The order is
// final, as nothing sorts the list later; SQLite puts rows whose updated_at is NULL last, whatever
// their creation time.
constexpr std::string_view kSessionsQuery = "SELECT id, title, updated_at, created_at FROM sessions "
                                            "WHERE parent_session_id IS NULL AND message_count > 0 "
                                            "ORDER BY updated_at DESC";

} // namespace

CrushProjectProvider::CrushProjectProvider(QString home) : m_home(std::move(home)) {}

void CrushProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const QSet<QString> known = KnownProjectPaths::all(m_home);
    // Sorted only so that repeated scans hand out projects in the same order.
    QStringList folders(known.cbegin(), known.cend());
    std::sort(folders.begin(), folders.end());
    for (const QString &folder : folders) {
        QString database = CrushStore::databasePath(folder);
        if (isRegularFile(database))
            sink(Agent::Project(folder, folder, std::make_shared<const CrushProject>(std::move(database))));
    }
}

CrushProject::CrushProject(QString databasePath) : m_databasePath(std::move(databasePath)) {}

std::vector<Agent::Session> CrushProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    // The first callback empties the list when the visit starts over, so that rows already seen
    // are not listed twice.
    const auto failure = DatabaseStore::visitRows(
        m_databasePath, kSessionsQuery, {}, [&] { sessions.clear(); },
        [&](const SQLiteRow &row) {
            // A session without an id could not be opened later, so its row is skipped.
            auto id = row.string(0);
            if (!id)
                return;
            // The creation time stands in only for a missing update time, not for an unreadable one.
            const int timeColumn = row.text(2) ? 2 : 3;
            const Date lastModified = CrushStore::date(row.number(timeColumn)).value_or(Date::distantPast());
            sessions.emplace_back(row.string(1), std::move(*id), m_databasePath, project.id, lastModified,
                                  Agent::ProviderType::Crush);
        });
    // A failure can come after some rows were visited; the partial list is dropped.
    if (failure)
        return {};
    return sessions;
}

Agent::MessagesResult CrushProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = CrushStore::messages(m_databasePath, session.id());
    if (!messages)
        return messages.error().readError();
    return std::move(messages).value();
}

} // namespace kestrune
