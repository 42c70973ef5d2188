#include "providers/amazonq/amazonq_project_provider.h"

#include "providers/amazonq/amazonq_store.h"
#include "providers/database_store.h"

namespace kestrune {

namespace {

constexpr std::string_view kConversationsQuery = "SELECT key, value FROM conversations";

} // namespace

AmazonQProjectProvider::AmazonQProjectProvider(QString home) : m_home(std::move(home)) {}

void AmazonQProjectProvider::projects(const Agent::ProjectSink &sink)
{
    for (const QString &database : AmazonQStore::databasePaths(m_home)) {
        if (!DatabaseStore::fileExists(database))
            continue;
        std::vector<QString> keys;
        const auto failure = DatabaseStore::visitRows(
            database, kConversationsQuery, {}, [&] { keys.clear(); },
            [&](const SQLiteRow &row) {
                const auto key = row.text(0);
                const auto value = row.text(1);
                if (!key || !value)
                    return;
                const auto history = AmazonQStore::decode(*value);
                if (history && !history->empty())
                    keys.push_back(QString::fromUtf8(key->data(), qsizetype(key->size())));
            });
        if (failure)
            continue;
        const auto reader = std::make_shared<const AmazonQProject>(database);
        for (const QString &key : keys)
            sink(Agent::Project(key, key, reader));
    }
}

AmazonQProject::AmazonQProject(QString databasePath) : m_databasePath(std::move(databasePath)) {}

std::vector<Agent::Session> AmazonQProject::loadSessions(const Agent::Project &project) const
{
    const auto value = SQLiteSnapshot::value(m_databasePath, u"conversations", project.id);
    if (!value || !*value)
        return {};
    const auto history = AmazonQStore::decode(std::string_view((*value)->constData(), size_t((*value)->size())));
    if (!history || history->empty())
        return {};
    std::optional<Date> lastModified = AmazonQStore::lastTimestamp(*history);
    if (!lastModified)
        lastModified = DatabaseStore::modificationDate(m_databasePath);
    std::vector<Agent::Session> sessions;
    sessions.emplace_back(AmazonQStore::firstPrompt(*history), project.id, m_databasePath, project.id,
                          lastModified.value_or(Date::distantPast()),
                          Agent::ProviderType::Amazonq);
    return sessions;
}

Agent::MessagesResult AmazonQProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    auto messages = AmazonQStore::conversationMessages(m_databasePath, session.id());
    if (!messages)
        return std::vector<ChatMessage>();
    return std::move(messages).value();
}

} // namespace kestrune
