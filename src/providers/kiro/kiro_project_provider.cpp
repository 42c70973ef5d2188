/*
 * Lists the chat documents below each editor user folder as one project and opens them only when
 * asked. Finding projects gathers paths alone. loadSessions then opens each document for a short
 * listing, and loadMessages goes back to the session's file path and decodes the whole document
 * through readChat, so nothing read is kept between calls.
 */
#include "providers/kiro/kiro_project_provider.h"

#include "model/unreadable.h"
#include "providers/kiro/kiro_chat.h"
#include "store/editor_folders.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

namespace kestrune {

KiroProjectProvider::KiroProjectProvider(QString home) : m_home(std::move(home)) {}

void KiroProjectProvider::projects(const Agent::ProjectSink &sink)
{
    std::vector<QString> chatFiles;
    for (const QString &user : editorUserFolders(m_home, u"Kiro")) {
        const auto workspaces = listFolder(user + QStringLiteral("/globalStorage/kiro.kiroagent"));
        if (!workspaces)
            continue;
        for (const DirectoryEntry &workspace : *workspaces) {
            if (!workspace.isDirectory)
                continue;
            // A workspace folder that cannot be listed counts as empty, so the other workspaces
            // still contribute their chats.
            for (const DirectoryEntry &entry :
                 listSessionFiles(workspace.path, u"chat").value_or(std::vector<DirectoryEntry>{}))
                chatFiles.push_back(entry.path);
        }
    }
    if (chatFiles.empty())
        return;
    sink(Agent::Project(QStringLiteral("kiro"), QStringLiteral("Kiro"),
                        std::make_shared<const KiroProject>(std::move(chatFiles))));
}

KiroProject::KiroProject(std::vector<QString> chatFiles) : m_chatFiles(std::move(chatFiles)) {}

std::vector<Agent::Session> KiroProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    for (const QString &path : m_chatFiles) {
        const auto bytes = readWholeFile(path);
        if (!bytes)
            continue;
        auto chat = KiroChat::listing(bytes.value(), Agent::Session::kLastMessageLimit);
        if (!chat || !chat->hasChat) {
            reportUnreadable(path, ReadError::unknownForm(path));
            continue;
        }
        // A chat without any user prompt to show is passed over silently; unlike the case above,
        // it is not reported as unreadable.
        if (!chat->title)
            continue;
        const QString fileName = path.sliced(path.lastIndexOf(u'/') + 1);
        // Without an execution id the file name serves, less the five characters of ".chat":
        // "ab12.chat" gives "ab12".
        QString id = chat->executionId.value_or(fileName.chopped(5));
        // The document's own time wins over the file's date; distantPast makes a chat with neither
        // sort last.
        const Date lastModified = chat->time.value_or(modificationDate(path).value_or(Date::distantPast()));
        sessions.emplace_back(std::move(chat->title), std::move(id), path, project.id, lastModified,
                              Agent::ProviderType::Kiro);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult KiroProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readChat(session.filePath());
}

Agent::MessagesResult KiroProject::readChat(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    const auto chat = KiroChat::decode(bytes.value());
    if (!chat)
        return ReadError::unknownForm(path);
    return KiroChat::messages(*chat);
}

} // namespace kestrune
