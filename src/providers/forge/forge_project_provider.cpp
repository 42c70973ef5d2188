#include "providers/forge/forge_project_provider.h"

#include "providers/database_store.h"
#include "providers/forge/forge_store.h"
#include "store/folder_listing.h"

namespace kestrune {

namespace {

constexpr std::string_view kAnyConversationQuery = "SELECT 1 FROM conversations WHERE context IS NOT NULL LIMIT 1";
constexpr std::string_view kSessionsQuery = "SELECT conversation_id, title, updated_at, created_at FROM conversations "
                                            "WHERE context IS NOT NULL ORDER BY created_at DESC";

} // namespace

ForgeProjectProvider::ForgeProjectProvider(QString home) : m_home(std::move(home)) {}

void ForgeProjectProvider::projects(const Agent::ProjectSink &sink)
{
    QString database = ForgeStore::databasePath(m_home);
    if (!isRegularFile(database))
        return;
    const auto rows = SQLiteSnapshot::read(database, kAnyConversationQuery);
    if (!rows || rows->empty())
        return;
    sink(Agent::Project(kProjectId.toString(), kProjectPath.toString(),
                        std::make_shared<const ForgeProject>(std::move(database))));
}

ForgeProject::ForgeProject(QString databasePath) : m_databasePath(std::move(databasePath)) {}

std::vector<Agent::Session> ForgeProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    const auto failure = DatabaseStore::visitRows(
        m_databasePath, kSessionsQuery, {}, [&] { sessions.clear(); },
        [&](const SQLiteRow &row) {
            auto id = row.string(0);
            if (!id)
                return;
            // The creation time stands in only for a missing update time, not for an unreadable one.
            const auto time = row.text(2) ? row.text(2) : row.text(3);
            const Date lastModified = time ? ForgeStore::date(*time).value_or(Date::distantPast()) : Date::distantPast();
            sessions.emplace_back(row.string(1), std::move(*id), m_databasePath, project.id, lastModified,
                                  Agent::ProviderType::Forge);
        });
    if (failure)
        return {};
    return sessions;
}

Agent::MessagesResult ForgeProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = ForgeStore::messages(m_databasePath, session.id());
    if (!messages)
        return messages.error().readError();
    return std::move(messages).value();
}

} // namespace kestrune
