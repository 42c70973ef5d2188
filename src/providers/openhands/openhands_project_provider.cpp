/*
 * Groups conversation folders by the working folder each one records and hands over one project
 * per group. A project's reader keeps only folder paths, so events are listed and read again
 * whenever sessions or messages are loaded. Each session carries its conversation folder as its
 * file path, and loadMessages relies on that to find the events.
 */
#include "providers/openhands/openhands_project_provider.h"

#include "providers/openhands/openhands_store.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"

#include <QDir>

namespace kestrune {

OpenHandsProjectProvider::OpenHandsProjectProvider(QString home) : m_home(std::move(home)) {}

void OpenHandsProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto conversations = listFolder(QDir(m_home).filePath(QStringLiteral(".openhands/conversations")));
    if (!conversations)
        return;
    SessionFiles::ProjectGroups groups;
    for (const DirectoryEntry &entry : *conversations) {
        // The tests on the entry itself come first, so the events folder is listed only for
        // plausible directories; a conversation without event files is not shown.
        if (!entry.isDirectory || !isSinglePathComponent(entry.name) || OpenHandsStore::eventFiles(entry.path).empty())
            continue;
        // The working folder exactly as stored: two spellings of one folder stay two projects.
        groups.add(OpenHandsStore::workingFolder(entry.path).value_or(kFallbackProjectId.toString()), entry.path);
    }
    for (auto &[key, folders] : std::move(groups).take())
        sink(Agent::Project(key, key, std::make_shared<const OpenHandsProject>(std::move(folders))));
}

OpenHandsProject::OpenHandsProject(std::vector<QString> conversationFolders)
    : m_conversationFolders(std::move(conversationFolders))
{
}

std::vector<Agent::Session> OpenHandsProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_conversationFolders.size());
    for (const QString &folder : m_conversationFolders) {
        const std::vector<QString> events = OpenHandsStore::eventFiles(folder);
        std::optional<Date> lastModified;
        // The last event file in listing order dates the conversation. The folder's own date steps
        // in when there are no events or that file's date cannot be read.
        if (!events.empty())
            lastModified = modificationDate(events.back());
        if (!lastModified)
            lastModified = modificationDate(folder);

        // A conversation without user text keeps its place in the list with no title, and one
        // without any date sorts last.
        sessions.emplace_back(OpenHandsStore::lastUserText(folder, Agent::Session::kLastMessageLimit),
                              folder.sliced(folder.lastIndexOf(u'/') + 1), folder, project.id,
                              lastModified.value_or(Date::distantPast()), Agent::ProviderType::Openhands);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult OpenHandsProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return OpenHandsStore::messages(session.filePath());
}

} // namespace kestrune
