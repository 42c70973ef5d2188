/*
 * Walks the store's project folders, lists the chats of each, groups the files by project path and
 * hands the sink one project per path once all folders are read.
 */
#include "providers/qwen/qwen_project_provider.h"

#include "providers/qwen/qwen_chat.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"
#include "store/known_project_paths.h"

namespace kestrune {

namespace {

const FileSessionsProject::Format kFormat{Agent::ProviderType::Qwen, QwenChat::titleOfFile, QwenChat::messages};

} // namespace

QwenProjectProvider::QwenProjectProvider(QString home) : m_home(std::move(home)) {}

void QwenProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto folders = SessionFiles::list(m_home + QStringLiteral("/.qwen/projects"));
    if (!folders)
        return;
    SessionFiles::ProjectGroups groups;
    for (const auto &folder : *folders) {
        // A symbolic link has isFolder false, so a linked project folder is skipped.
        if (!folder.isFolder)
            continue;
        const auto entries = listSessionFiles(folder.path + QStringLiteral("/chats"), u"jsonl");
        if (!entries)
            continue;
        std::vector<QString> chats;
        for (const DirectoryEntry &entry : *entries)
            chats.push_back(entry.path);
        if (chats.empty())
            continue;
        // A leading "-" stands for the "/" of an absolute path, as in "-home-a"; a name without it
        // becomes the project path unchanged.
        const QString path =
            folder.name.startsWith(u'-') ? KnownProjectPaths::decodeFolderName(folder.name) : folder.name;
        for (QString &chat : chats)
            groups.add(path, std::move(chat));
    }
    for (auto &[path, chats] : std::move(groups).take())
        sink(FileSessionsProject::make(kFormat, path, std::move(chats)));
}

} // namespace kestrune
