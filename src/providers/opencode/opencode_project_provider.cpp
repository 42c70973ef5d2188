#include "providers/opencode/opencode_project_provider.h"

#include "model/unreadable.h"
#include "providers/opencode/opencode_store.h"
#include "store/folder_listing.h"
#include "store/sqlite_snapshot.h"

namespace kestrune {

namespace {

constexpr std::string_view kProjectsQuery =
    "SELECT p.id, p.worktree FROM project p WHERE EXISTS (SELECT 1 FROM session s WHERE s.project_id = p.id)";
constexpr std::string_view kSessionsQuery = "SELECT id, title, time_updated FROM session "
                                            "WHERE project_id = ? AND parent_id IS NULL ORDER BY time_updated DESC";

struct ListedProject {
    QString id;
    QString worktree;
    std::vector<Agent::Session> sessions;
    std::optional<SQLiteError> unreadSessions; // the project is listed without them
};

// The project's top-level sessions in the query's order: undated sessions, which it puts last, stay last.
std::optional<SQLiteError> readSessions(sqlite3 *db, const QString &databasePath, ListedProject &project)
{
    return SQLiteSnapshot::forEachRow(db, kSessionsQuery, {project.id}, [&](const SQLiteRow &row) {
        auto id = row.string(0);
        if (!id)
            return;
        const Date lastModified = OpenCodeStore::dateFromMilliseconds(row.number(2)).value_or(Date::distantPast());
        project.sessions.emplace_back(row.string(1), std::move(*id), databasePath, project.id, lastModified,
                                      Agent::ProviderType::Opencode);
    });
}

} // namespace

OpenCodeProjectProvider::OpenCodeProjectProvider(QString home) : m_home(std::move(home)) {}

void OpenCodeProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const QString database = OpenCodeStore::databasePath(m_home);
    if (!isRegularFile(database))
        return;
    // The sessions are read with the projects, so that a listing opens the database once: one that OpenCode
    // holds locked costs a wait or a private copy at every opening.
    auto listed = SQLiteSnapshot::read(database, [&](sqlite3 *db) -> Result<std::vector<ListedProject>, SQLiteError> {
        std::vector<ListedProject> projects;
        const auto failure = SQLiteSnapshot::forEachRow(db, kProjectsQuery, {}, [&](const SQLiteRow &row) {
            auto id = row.string(0);
            auto worktree = row.string(1);
            if (id && worktree)
                projects.push_back({std::move(*id), std::move(*worktree), {}, std::nullopt});
        });
        if (failure)
            return *failure;
        for (ListedProject &project : projects) {
            project.unreadSessions = readSessions(db, database, project);
            if (project.unreadSessions)
                project.sessions.clear();
        }
        return projects;
    });
    if (!listed) {
        reportUnreadable(database, listed.error().readError());
        return;
    }
    for (ListedProject &project : *listed) {
        if (project.unreadSessions)
            reportUnreadable(database, project.unreadSessions->readError());
        // Neither checked on disk nor merged: the worktree is shown exactly as OpenCode stored it.
        auto reader = std::make_shared<const OpenCodeProject>(database, std::move(project.sessions));
        sink(Agent::Project(std::move(project.id), std::move(project.worktree), std::move(reader)));
    }
}

OpenCodeProject::OpenCodeProject(QString databasePath, std::vector<Agent::Session> sessions)
    : m_databasePath(std::move(databasePath)), m_sessions(std::move(sessions))
{
}

std::vector<Agent::Session> OpenCodeProject::loadSessions(const Agent::Project &) const
{
    return m_sessions;
}

Agent::MessagesResult OpenCodeProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = OpenCodeStore::messages(m_databasePath, session.id());
    if (!messages)
        return messages.error().readError();
    return std::move(messages).value();
}

} // namespace kestrune
