/*
 * Searches the workspace storage folders for chat documents and groups their paths by the
 * workspace folder they belong to. projects() walks from storage root to workspace to document and
 * keeps the documents that hold requests; a CopilotProject stores just their paths. loadSessions()
 * asks CopilotChat::summary() again for each path, which costs little while the files are
 * unchanged, and loadMessages() decodes the chosen document in full.
 */
#include "providers/copilot/copilot_project_provider.h"

#include "providers/copilot/copilot_chat.h"
#include "providers/editor_workspace.h"
#include "providers/session_files.h"
#include "store/editor_folders.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

namespace kestrune {

CopilotProjectProvider::CopilotProjectProvider(QString home) : m_home(std::move(home)) {}

QStringList CopilotProjectProvider::storageRoots() const
{
    QStringList roots;
    // The folders are not checked here; projects() passes over a root that cannot be listed.
    for (const QString &user : editorUserFolders(m_home, u"Code"))
        roots << user + QStringLiteral("/workspaceStorage");
    return roots;
}

void CopilotProjectProvider::projects(const Agent::ProjectSink &sink)
{
    // Storage folders of one workspace folder (several windows, both roots) make one project.
    SessionFiles::ProjectGroups groups;
    for (const QString &root : storageRoots()) {
        const auto workspaces = listFolder(root);
        if (!workspaces)
            continue;
        for (const DirectoryEntry &workspace : *workspaces) {
            if (!workspace.isDirectory)
                continue;
            const auto documents = listSessionFiles(workspace.path + QStringLiteral("/chatSessions"), u"json");
            if (!documents)
                continue;
            std::vector<QString> kept;
            for (const DirectoryEntry &document : *documents) {
                // A document that gives no summary or holds no request is dropped, so a workspace
                // with nothing but such documents makes no project.
                const auto summary = CopilotChat::summary(document.path);
                if (summary && summary->requestCount > 0)
                    kept.push_back(document.path);
            }
            if (kept.empty())
                continue;
            // Looked up only after a document was kept, which spares the lookup for workspaces
            // without chats. Workspaces that give no folder share the fallback key and so become
            // one project.
            const QString key = editorWorkspaceFolder(workspace.path).value_or(kFallbackProjectPath.toString());
            for (QString &path : kept)
                groups.add(key, std::move(path));
        }
    }
    // The key serves as both id and path of the project.
    for (auto &[key, files] : std::move(groups).take())
        sink(Agent::Project(key, key, std::make_shared<const CopilotProject>(std::move(files))));
}

CopilotProject::CopilotProject(std::vector<QString> chatFiles) : m_chatFiles(std::move(chatFiles)) {}

std::vector<Agent::Session> CopilotProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_chatFiles.size());
    for (const QString &path : m_chatFiles) {
        // This is the caller's own copy, so its strings can be moved out below without emptying
        // the cached summary.
        auto summary = CopilotChat::summary(path);
        // The document may have changed since projects() kept it; one that has become unreadable
        // or lost its requests is left out of the list.
        if (!summary || summary->requestCount == 0)
            continue;
        // The id names the session in the program's own cache files, so it must be one path component.
        QString id = summary->sessionId && isSinglePathComponent(*summary->sessionId)
                         ? std::move(*summary->sessionId)
                         : SessionFiles::nameWithoutExtension(path);
        // The document's own dates come first, because copying or restoring a file can change its
        // modification time without any new message.
        const Date lastModified = summary->lastActivityMillis
                                      ? Date::fromMilliseconds(*summary->lastActivityMillis)
                                      : modificationDate(path).value_or(Date::distantPast());
        sessions.emplace_back(std::move(summary->preview), std::move(id), path, project.id, lastModified,
                              Agent::ProviderType::Copilot);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult CopilotProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readChat(session.filePath());
}

Agent::MessagesResult CopilotProject::readChat(const QString &path)
{
    // Read in full and not through the summary cache, which holds no more than a shortened preview
    // of the text.
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    const auto file = CopilotChat::decode(bytes.value());
    if (!file)
        return ReadError::unknownForm(path);
    return CopilotChat::messages(*file);
}

} // namespace kestrune
