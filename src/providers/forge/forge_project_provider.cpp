#include "providers/forge/forge_project_provider.h"

#include "providers/database_store.h"
#include "providers/forge/forge_store.h"
#include "store/folder_listing.h"

namespace kestrune {

namespace {

constexpr std::string_view kSessionsQuery = "SELECT conversation_id, title, updated_at, created_at FROM conversations "
                                            "WHERE context IS NOT NULL ORDER BY created_at DESC";

} // namespace

ForgeProjectProvider::ForgeProjectProvider(QString home) : m_home(std::move(home)) {}

void ForgeProjectProvider::projects(const Agent::ProjectSink &sink)
{
    QString database = ForgeStore::databasePath(m_home);
    if (!isRegularFile(database))
        return;
    const QString projectId = kProjectId.toString();
    // The sessions are read with the project, so that a listing opens the database once: one that Forge holds
    // locked costs a wait or a private copy at every opening.
    bool anyConversation = false;
    std::vector<Agent::Session> sessions;
    const auto failure = DatabaseStore::visitRows(
        database, kSessionsQuery, {},
        [&] {
            anyConversation = false;
            sessions.clear();
        },
        [&](const SQLiteRow &row) {
            anyConversation = true;
            auto id = row.string(0);
            if (!id)
                return;
            // The creation time stands in only for a missing update time, not for an unreadable one.
            const auto time = row.text(2) ? row.text(2) : row.text(3);
            const Date lastModified = time ? ForgeStore::date(*time).value_or(Date::distantPast()) : Date::distantPast();
            sessions.emplace_back(row.string(1), std::move(*id), database, projectId, lastModified,
                                  Agent::ProviderType::Forge);
        });
    if (failure || !anyConversation)
        return;
    auto reader = std::make_shared<const ForgeProject>(std::move(database), std::move(sessions));
    sink(Agent::Project(projectId, kProjectPath.toString(), std::move(reader)));
}

ForgeProject::ForgeProject(QString databasePath, std::vector<Agent::Session> sessions)
    : m_databasePath(std::move(databasePath)), m_sessions(std::move(sessions))
{
}

std::vector<Agent::Session> ForgeProject::loadSessions(const Agent::Project &) const
{
    return m_sessions;
}

Agent::MessagesResult ForgeProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = ForgeStore::messages(m_databasePath, session.id());
    if (!messages)
        return messages.error().readError();
    return std::move(messages).value();
}

} // namespace kestrune
