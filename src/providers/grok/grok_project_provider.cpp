/*
 * Walks a tree of project folders and session folders and hands the sink one project per decoded
 * folder name. projects only checks that each summary file exists; loadSessions opens the
 * summaries later, through session, and loadMessages reads the history file whose path session
 * stored. GrokProject keeps folder paths only, so every load reads the disk again.
 */
#include "providers/grok/grok_project_provider.h"

#include "providers/grok/grok_session.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"
#include "store/file_descriptor.h"
#include "store/known_project_paths.h"

#include <QFile>

namespace kestrune {

namespace {

// A summary is a few lines; anything larger is not one.
constexpr qint64 kSummaryReadLimit = 1 << 20;

} // namespace

GrokProjectProvider::GrokProjectProvider(QString home) : m_home(std::move(home)) {}

void GrokProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto folders = SessionFiles::list(m_home + QStringLiteral("/.grok/sessions"));
    if (!folders)
        return;
    SessionFiles::ProjectGroups groups;
    for (const auto &folder : *folders) {
        if (!folder.isFolder)
            continue;
        const auto entries = SessionFiles::list(folder.path);
        if (!entries)
            continue;
        // A folder named "%2Fhome%2Fapp" gives the project path "/home/app". A name the decoder
        // rejects is used as it stands, so its sessions are still listed.
        const QString path = KnownProjectPaths::percentDecoded(QFile::encodeName(folder.name)).value_or(folder.name);
        for (const auto &entry : *entries) {
            // This test also passes over plain files lying beside the session folders, so entries
            // need no folder check of their own.
            if (isRegularFile(entry.path + QStringLiteral("/summary.json")))
                groups.add(path, entry.path);
        }
    }
    for (auto &[path, sessionDirs] : std::move(groups).take())
        sink(Agent::Project(path, path, std::make_shared<const GrokProject>(std::move(sessionDirs))));
}

GrokProject::GrokProject(std::vector<QString> sessionDirs) : m_sessionDirs(std::move(sessionDirs)) {}

std::optional<Agent::Session> GrokProject::session(const QString &sessionDir, const QString &projectId)
{
    const QString summaryPath = sessionDir + QStringLiteral("/summary.json");
    const auto bytes = readWholeFile(summaryPath, kSummaryReadLimit);
    if (!bytes)
        return std::nullopt;
    auto summary = GrokSession::summary(bytes.value());
    if (!summary)
        return std::nullopt;
    const std::optional<Date> updated = GrokSession::parseDate(summary->updatedAt);
    // The file's own modification time stands in when the summary has no update date or one that
    // does not parse, so the sort has a date for each session.
    const Date lastModified = updated ? *updated : SessionFiles::modificationDate(summaryPath);
    // Only an id that is a single path component is accepted: "a/b" gives way to the name of the
    // session folder.
    QString id = summary->id && isSinglePathComponent(*summary->id) ? std::move(*summary->id)
                                                                           : SessionFiles::lastComponent(sessionDir);
    // The history file is not checked here, so a session can be listed before that file exists.
    return Agent::Session(std::move(summary->title), std::move(id), sessionDir + QStringLiteral("/chat_history.jsonl"),
                          projectId, lastModified, Agent::ProviderType::Grok);
}

std::vector<Agent::Session> GrokProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_sessionDirs.size());
    for (const QString &folder : m_sessionDirs) {
        if (auto made = session(folder, project.id))
            sessions.push_back(std::move(*made));
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult GrokProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readSessionFile(session.filePath(), GrokSession::messages);
}

} // namespace kestrune
