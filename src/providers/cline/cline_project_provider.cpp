/*
 * Turns Cline's task index files into projects, then serves each project's sessions and
 * conversations. Listing reads the index of each store folder, groups the tasks by working folder
 * and hands over one reader per group, which keeps its tasks. Sessions are built from those kept
 * values; a conversation file is opened once its messages are asked for, at the path put together
 * during listing.
 */
#include "providers/cline/cline_project_provider.h"

#include "model/unreadable.h"
#include "providers/cline/cline_store.h"
#include "providers/session_files.h"
#include "store/editor_folders.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"


namespace kestrune {

ClineProjectProvider::ClineProjectProvider(QString home) : m_home(std::move(home)) {}

QStringList ClineProjectProvider::storeFolders() const
{
    QStringList folders;
    // Existence is not checked here: a folder without a readable index drops out in projects().
    for (const QString &user : editorUserFolders(m_home, u"Code"))
        folders << user + QStringLiteral("/globalStorage/saoudrizwan.claude-dev");
    return folders;
}

void ClineProjectProvider::projects(const Agent::ProjectSink &sink)
{
    // Both store folders feed one table, so a workspace found in both is one project, not two with one id.
    SessionFiles::ProjectGroups<ClineProject::StoredTask> groups;
    for (const QString &store : storeFolders()) {
        const QString indexPath = store + QStringLiteral("/state/taskHistory.json");
        const auto index = readWholeFile(indexPath);
        if (!index)
            continue;
        const auto entries = ClineStore::decodeTaskHistory(index.value());
        if (!entries) {
            // An index that was read but not decoded is reported, while one that could not be read
            // is passed over silently; either way the loop goes on to the next store.
            reportUnreadable(indexPath, ReadError::unknownForm(indexPath));
            continue;
        }
        for (const ClineStore::TaskEntry &entry : *entries) {
            // The id names the task's folder: anything but one path component could lead outside the store.
            if (!entry.id || !isSinglePathComponent(*entry.id))
                continue;
            ClineProject::StoredTask task{*entry.id, SessionFiles::boundedTitle(entry.task), entry.ts,
                                          store + QStringLiteral("/tasks/") + *entry.id
                                              + QStringLiteral("/api_conversation_history.json")};
            // Only an absent folder takes the fallback; such tasks share the key "Cline" and so
            // the project id "cline:Cline".
            groups.add(entry.cwdOnTaskInitialization.value_or(kFallbackProjectPath.toString()), std::move(task));
        }
    }
    for (auto &[key, tasks] : std::move(groups).take())
        sink(Agent::Project(QStringLiteral("cline:") + key, key, std::make_shared<const ClineProject>(std::move(tasks))));
}

ClineProject::ClineProject(std::vector<StoredTask> tasks) : m_tasks(std::move(tasks)) {}

std::vector<Agent::Session> ClineProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_tasks.size());
    for (const StoredTask &task : m_tasks) {
        // Milliseconds become seconds with the fraction kept: 1500 gives 1.5. A task without a
        // time gets the distant past and so sorts last.
        const Date started = task.ts ? Date(*task.ts / 1000.0) : Date::distantPast();
        sessions.emplace_back(task.title, task.id, task.conversationPath, project.id, started,
                              Agent::ProviderType::Cline);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult ClineProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readConversation(session.filePath());
}

Agent::MessagesResult ClineProject::readConversation(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    auto messages = ClineStore::messages(bytes.value());
    // Text that is not JSON is an error, but JSON of another shape arrives as an empty list and
    // gives an empty conversation.
    if (!messages)
        return ReadError::notJson(path);
    return std::move(*messages);
}

} // namespace kestrune
