#include "providers/gemini/gemini_project_provider.h"

#include "model/text_helpers.h"
#include "model/unreadable.h"
#include "providers/gemini/gemini_chat.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"
#include "store/file_descriptor.h"
#include "store/known_project_paths.h"

namespace kestrune {

namespace {

// A ".project_root" file holds one path; anything larger is not one.
constexpr qint64 kProjectRootLimit = 64 * 1024;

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
    const QHash<QString, QString> pathsByHash = projectPathsByHash(m_home);

    SessionFiles::ProjectGroups groups;
    for (const auto &entry : *entries) {
        if (!entry.isFolder)
            continue;
        const auto chats = SessionFiles::list(entry.path + QStringLiteral("/chats"));
        if (!chats)
            continue;
        std::vector<QString> files;
        for (const auto &chat : *chats) {
            if (!chat.isFolder && SessionFiles::hasExtension(chat.name, u"json"))
                files.push_back(chat.path);
        }
        if (files.empty())
            continue;

        QString projectPath = pathsByHash.value(entry.name);
        if (projectPath.isEmpty()) {
            projectPath = recordedProjectRoot(entry.path)
                              .value_or(QStringLiteral("Gemini (%1)").arg(QStringView(entry.name).first(
                                  std::min<qsizetype>(8, entry.name.size()))));
        }
        for (QString &file : files)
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
    auto summary = GeminiChat::summary(bytes.value());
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
    for (const QString &path : m_chatFiles) {
        if (auto made = session(path, project.id))
            sessions.push_back(std::move(*made));
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult GeminiProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readSessionFile(session.filePath(), GeminiChat::messagesOrNone);
}

} // namespace kestrune
