#include "providers/opencode/opencode_project_provider.h"

#include "providers/database_store.h"
#include "providers/opencode/opencode_store.h"
#include "store/folder_listing.h"
#include "store/sqlite_snapshot.h"

namespace kestrune {

namespace {

constexpr std::string_view kProjectsQuery =
    "SELECT p.id, p.worktree FROM project p WHERE EXISTS (SELECT 1 FROM session s WHERE s.project_id = p.id)";
constexpr std::string_view kSessionsQuery = "SELECT id, title, time_updated FROM session "
                                            "WHERE project_id = ? AND parent_id IS NULL ORDER BY time_updated DESC";

} // namespace

OpenCodeProjectProvider::OpenCodeProjectProvider(QString home) : m_home(std::move(home)) {}

void OpenCodeProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const QString database = OpenCodeStore::databasePath(m_home);
    if (!isRegularFile(database))
        return;
    const auto rows = SQLiteSnapshot::read(database, kProjectsQuery);
    if (!rows)
        return;
    const auto reader = std::make_shared<const OpenCodeProject>(database);
    for (const auto &row : *rows) {
        if (!row[0] || !row[1])
            continue;
        // Neither checked on disk nor merged: the worktree is shown exactly as OpenCode stored it.
        sink(Agent::Project(*row[0], *row[1], reader));
    }
}

OpenCodeProject::OpenCodeProject(QString databasePath) : m_databasePath(std::move(databasePath)) {}

std::vector<Agent::Session> OpenCodeProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    const auto failure = DatabaseStore::visitRows(
        m_databasePath, kSessionsQuery, {project.id}, [&] { sessions.clear(); },
        [&](const SQLiteRow &row) {
            auto id = row.string(0);
            if (!id)
                return;
            const Date lastModified =
                OpenCodeStore::dateFromMilliseconds(row.number(2)).value_or(Date::distantPast());
            sessions.emplace_back(row.string(1), std::move(*id), m_databasePath, project.id, lastModified,
                                  Agent::ProviderType::Opencode);
        });
    if (failure)
        return {};
    // The query's order stands: undated sessions, which it puts last, stay last.
    return sessions;
}

Agent::MessagesResult OpenCodeProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = OpenCodeStore::messages(m_databasePath, session.id());
    if (!messages)
        return messages.error().readError();
    return std::move(messages).value();
}

} // namespace kestrune
