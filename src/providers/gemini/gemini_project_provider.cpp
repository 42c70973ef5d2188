#include "providers/gemini/gemini_project_provider.h"

#include "model/text_helpers.h"
#include "model/unreadable.h"
#include "providers/gemini/gemini_chat.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"
#include "store/file_descriptor.h"
#include "store/known_project_paths.h"

#include <algorithm>
#include <utility>

namespace kestrune {

namespace {

// A ".project_root" file holds one path; anything larger is not one.
constexpr qint64 kProjectRootLimit = 64 * 1024;
// A chat document names its project's hash among its first keys, before its messages.
constexpr qint64 kChatHeadLength = 4096;

// The path a named project folder records for itself; nothing when it records none.
std::optional<QString> recordedProjectRoot(const QString &folder)
{
    const auto bytes = readWholeFile(folder + QStringLiteral("/.project_root"), kProjectRootLimit);
    if (!bytes)
        return std::nullopt;
    QString path = QString::fromUtf8(bytes.value()).trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool isHexDigest(QByteArrayView text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The "projectHash" a chat document records in its head, before its messages; nothing when it records none
// there. A chat moved into a named folder keeps the hash of the folder it was first written in.
std::optional<QString> recordedProjectHash(const QString &chatFile)
{
    const auto file = openRegularFile(chatFile);
    if (!file)
        return std::nullopt;
    QByteArray head(kChatHeadLength, Qt::Uninitialized);
    const qint64 length = readAt(file.value().descriptor.get(), head.data(), head.size(), 0);
    if (length <= 0)
        return std::nullopt;
    head.truncate(length);
    const qsizetype key = head.indexOf("\"projectHash\"");
    const qsizetype messages = head.indexOf("\"messages\"");
    if (key < 0 || (messages >= 0 && messages < key))
        return std::nullopt;
    qsizetype at = key + qsizetype(sizeof("\"projectHash\"")) - 1;
    const auto skipBlanks = [&] {
        while (at < head.size() && QByteArrayView(" \t\r\n").contains(head[at]))
            ++at;
    };
    skipBlanks();
    if (at >= head.size() || head[at] != ':')
        return std::nullopt;
    ++at;
    skipBlanks();
    if (at + 66 > head.size() || head[at] != '"' || head[at + 65] != '"')
        return std::nullopt;
    const QByteArrayView digest = QByteArrayView(head).sliced(at + 1, 64);
    if (!isHexDigest(digest))
        return std::nullopt;
    return QString::fromLatin1(digest);
}

struct ChatFolder {
    QString name;
    std::vector<QString> files;
    std::optional<QString> recordedRoot;
    std::optional<QString> recordedHash; // of a named folder's chats
};

// Whether a chat is newer than its copy: by its last update, then by its file's modification.
bool isNewer(const Agent::Session &candidate, const Agent::Session &kept)
{
    if (candidate.lastModified() != kept.lastModified())
        return candidate.lastModified() > kept.lastModified();
    return SessionFiles::modificationDate(candidate.filePath()) > SessionFiles::modificationDate(kept.filePath());
}

} // namespace

GeminiProjectProvider::GeminiProjectProvider(QString home) : m_home(std::move(home)) {}

QHash<QString, QString> GeminiProjectProvider::projectPathsByHash(const QString &home)
{
    QHash<QString, QString> paths;
    for (const QString &path : KnownProjectPaths::all(home))
        paths.insert(sha256Hex(path), path);
    return paths;
}

void GeminiProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto entries = SessionFiles::list(m_home + QStringLiteral("/.gemini/tmp"));
    if (!entries)
        return;

    std::vector<ChatFolder> folders;
    for (const auto &entry : *entries) {
        if (!entry.isFolder)
            continue;
        const auto chats = listSessionFiles(entry.path + QStringLiteral("/chats"), u"json");
        if (!chats)
            continue;
        ChatFolder folder{entry.name, {}, std::nullopt, std::nullopt};
        for (const DirectoryEntry &chat : *chats)
            folder.files.push_back(chat.path);
        if (folder.files.empty())
            continue;
        folder.recordedRoot = recordedProjectRoot(entry.path);
        if (folder.recordedRoot)
            folder.recordedHash = recordedProjectHash(folder.files.front());
        folders.push_back(std::move(folder));
    }

    // A hash names the path exactly as the agent saw it; a named folder's root is written the way the
    // agent normalises paths (lower case on Windows). The folder a named one was moved from is the same
    // project: both take the known path when there is one, else the recorded root.
    QHash<QString, QString> pathsByHash = projectPathsByHash(m_home);
    for (const ChatFolder &folder : folders) {
        if (folder.recordedHash && !pathsByHash.contains(*folder.recordedHash))
            pathsByHash.insert(*folder.recordedHash, *folder.recordedRoot);
    }

    SessionFiles::ProjectGroups groups;
    for (ChatFolder &folder : folders) {
        QString projectPath = pathsByHash.value(folder.recordedHash.value_or(folder.name));
        if (projectPath.isEmpty()) {
            projectPath = folder.recordedRoot.value_or(QStringLiteral("Gemini (%1)").arg(
                QStringView(folder.name).first(std::min<qsizetype>(8, folder.name.size()))));
        }
        for (QString &file : folder.files)
            groups.add(projectPath, std::move(file));
    }

    for (auto &[projectPath, files] : std::move(groups).take())
        sink(Agent::Project(projectPath, projectPath, std::make_shared<const GeminiProject>(std::move(files))));
}

GeminiProject::GeminiProject(std::vector<QString> chatFiles) : m_chatFiles(std::move(chatFiles)) {}

std::optional<Agent::Session> GeminiProject::session(const QString &filePath, const QString &projectId)
{
    const auto bytes = readWholeFile(filePath);
    if (!bytes)
        return std::nullopt;
    auto summary = GeminiChat::summary(bytes.value(), Agent::Session::kLastMessageLimit);
    if (!summary) {
        reportUnreadable(filePath, ReadError::unknownForm(filePath));
        return std::nullopt;
    }
    const Date lastModified = summary->lastUpdated ? *summary->lastUpdated : SessionFiles::modificationDate(filePath);
    QString id = summary->sessionId && isSinglePathComponent(*summary->sessionId)
                     ? std::move(*summary->sessionId)
                     : SessionFiles::nameWithoutExtension(filePath);
    return Agent::Session(std::move(summary->lastUserPrompt), std::move(id), filePath, projectId, lastModified,
                          Agent::ProviderType::Gemini);
}

std::vector<Agent::Session> GeminiProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_chatFiles.size());
    // A chat copied into the named folder keeps its file name there: the project lists it once, from the
    // newer file. Another chat of the same session (a helper's, written under its parent's id) has a name of
    // its own and stays listed.
    QHash<std::pair<QString, QString>, std::size_t> byIdAndName;
    for (const QString &path : m_chatFiles) {
        auto made = session(path, project.id);
        if (!made)
            continue;
        const auto identity = std::pair(made->id(), SessionFiles::lastComponent(path));
        const auto found = byIdAndName.constFind(identity);
        if (found == byIdAndName.cend()) {
            byIdAndName.insert(identity, sessions.size());
            sessions.push_back(std::move(*made));
        } else if (isNewer(*made, sessions[*found])) {
            sessions[*found] = std::move(*made);
        }
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult GeminiProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readSessionFile(session.filePath(), GeminiChat::messagesOrNone);
}

} // namespace kestrune
