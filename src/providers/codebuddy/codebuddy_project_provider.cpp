/*
 * Lists CodeBuddy's session folders, settles a project path for each and hands over one project
 * per distinct path. The session files themselves are read through the two functions in kFormat,
 * one for the preview and one for the chat.
 */
#include "providers/codebuddy/codebuddy_project_provider.h"

#include "providers/codebuddy/codebuddy_chat.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"
#include "store/known_project_paths.h"

namespace kestrune {

namespace {

const FileSessionsProject::Format kFormat{Agent::ProviderType::Codebuddy, CodeBuddyChat::lastUserText,
                                          CodeBuddyChat::messages};

} // namespace

CodeBuddyProjectProvider::CodeBuddyProjectProvider(QString home) : m_home(std::move(home)) {}

void CodeBuddyProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto folders = SessionFiles::list(m_home + QStringLiteral("/.codebuddy/projects"));
    if (!folders)
        return;
    SessionFiles::ProjectGroups groups;
    for (const auto &folder : *folders) {
        if (!folder.isFolder)
            continue; // a symbolic link to a folder included
        // CodeBuddy's own files are never links: a linked one is left out, even to a session file.
        const auto entries = listSessionFiles(folder.path, u"jsonl", Links::Refuse);
        if (!entries)
            continue;
        std::vector<QString> chats;
        for (const DirectoryEntry &entry : *entries)
            chats.push_back(entry.path);
        if (chats.empty())
            continue;
        // Only the first listed file is asked, and its answer holds for the whole folder; the
        // other files may name another folder without effect.
        std::optional<QString> recorded = CodeBuddyChat::workingFolder(chats.front());
        const QString path = recorded ? std::move(*recorded) : KnownProjectPaths::decodeFolderName(folder.name);
        for (QString &chat : chats)
            groups.add(path, std::move(chat));
    }
    // Projects go out only after the last folder is grouped, since two folders that both give
    // "/home/a/app" must end up in one project.
    for (auto &[path, chats] : std::move(groups).take())
        sink(FileSessionsProject::make(kFormat, path, std::move(chats)));
}

} // namespace kestrune
