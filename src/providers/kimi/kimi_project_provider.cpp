/*
 * Follows an index file to the session folders and hands the sink one project per working folder.
 * projects relies on the index alone and does not look into the session folders; session checks
 * each one later, when loadSessions runs. The log path that session stores is the one loadMessages
 * reads.
 */
#include "providers/kimi/kimi_project_provider.h"

#include "model/session_key.h"
#include "providers/kimi/kimi_session.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"
#include "store/file_descriptor.h"

#include <QSet>

namespace kestrune {

namespace {

// A state file is a few lines; anything larger is not one.
constexpr qint64 kStateReadLimit = 1 << 20;

} // namespace

KimiProjectProvider::KimiProjectProvider(QString home) : m_home(std::move(home)) {}

void KimiProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto index = readWholeFile(m_home + QStringLiteral("/.kimi-code/session_index.jsonl"));
    if (!index)
        return;
    SessionFiles::ProjectGroups groups;
    QSet<QString> seen;
    for (auto &entry : KimiSession::indexEntries(index.value())) {
        // A relative folder would be read against whatever folder the program runs in.
        if (!entry.sessionDir.startsWith(u'/'))
            continue;
        // Standardizing before the lookup lets two spellings of one folder count as the same, and
        // the standardized path is also the one kept.
        const QString folder = SessionKey::standardizedStorePath(entry.sessionDir);
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        // The first index line for a folder decides its project: if "/s/1" is listed under "/a"
        // and then under "/b", it belongs to "/a" only.
        groups.add(entry.workDir, folder);
    }
    for (auto &[workDir, folders] : std::move(groups).take())
        sink(Agent::Project(workDir, workDir, std::make_shared<const KimiProject>(std::move(folders))));
}

KimiProject::KimiProject(std::vector<QString> sessionDirs) : m_sessionDirs(std::move(sessionDirs)) {}

std::optional<Agent::Session> KimiProject::session(const QString &sessionDir, const QString &projectId)
{
    // The id comes from the folder name and not from the index, so session needs nothing but the
    // path. A name that is no single path component gives no session.
    const QString id = SessionFiles::lastComponent(sessionDir);
    if (!isSinglePathComponent(id))
        return std::nullopt;
    QString log = sessionDir + QStringLiteral("/agents/main/wire.jsonl");
    if (!isRegularFile(log))
        return std::nullopt;

    // The state file is optional: when it is missing or does not decode, the session is still
    // listed, without a title and dated by its log.
    std::optional<KimiSession::State> state;
    if (const auto bytes = readWholeFile(sessionDir + QStringLiteral("/state.json"), kStateReadLimit))
        state = KimiSession::state(bytes.value());
    std::optional<QString> title;
    std::optional<Date> date;
    if (state) {
        title = std::move(state->title);
        date = state->date;
    }
    const Date lastModified = date ? *date : SessionFiles::modificationDate(log);
    // The log path is moved away here, so the modification date above has to be read first.
    return Agent::Session(std::move(title), id, std::move(log), projectId, lastModified, Agent::ProviderType::Kimi);
}

std::vector<Agent::Session> KimiProject::loadSessions(const Agent::Project &project) const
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

Agent::MessagesResult KimiProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readSessionFile(session.filePath(), KimiSession::messages);
}

} // namespace kestrune
