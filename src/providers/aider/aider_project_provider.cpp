/*
 * Turns the project folders found in KnownProjectPaths into Aider projects and reads their chats
 * through AiderHistory. The provider hands out one reader for each folder that holds a history
 * file. The reader keeps just the file's path, so listing and message loading each go back to
 * AiderHistory with it.
 */
#include "providers/aider/aider_project_provider.h"

#include "providers/aider/aider_history.h"
#include "store/folder_listing.h"
#include "store/known_project_paths.h"

#include <QDir>

namespace kestrune {

AiderProjectProvider::AiderProjectProvider(QString home) : m_home(std::move(home)) {}

void AiderProjectProvider::projects(const Agent::ProjectSink &sink)
{
    for (const QString &folder : KnownProjectPaths::all(m_home)) {
        QString history = QDir(folder).filePath(kHistoryFileName.toString());
        if (!isRegularFile(history))
            continue;
        sink(Agent::Project(folder, folder, std::make_shared<const AiderProject>(std::move(history))));
    }
}

AiderProject::AiderProject(QString historyPath) : m_historyPath(std::move(historyPath)) {}

std::vector<Agent::Session> AiderProject::loadSessions(const Agent::Project &project) const
{
    const auto listing = AiderHistory::listing(m_historyPath);
    if (!listing)
        return {};
    // A chat whose start text gave no date takes the file's modification time; if that is missing
    // too, the distant past sorts it to the end.
    const Date fileDate = modificationDate(m_historyPath).value_or(Date::distantPast());

    std::vector<Agent::Session> sessions;
    for (const auto &chat : listing.value()->entries) {
        sessions.emplace_back(chat.lastUserText, chat.id, m_historyPath, project.id, chat.date.value_or(fileDate),
                              Agent::ProviderType::Aider);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult AiderProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return AiderHistory::messagesOfSession(session.filePath(), session.id());
}

} // namespace kestrune
