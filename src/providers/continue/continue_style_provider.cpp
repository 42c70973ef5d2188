/*
 * Turns the index of one session store into projects, and a project's entries into sessions and
 * messages. projects() reads the index and gives the entries of one workspace path to one
 * ContinueStyleProject, which keeps them unchanged. loadSessions() builds its list from those kept
 * entries, so a session added to the index later appears after the next projects() call.
 * loadMessages() then reads the single document whose path session() stored in the session.
 */
#include "providers/continue/continue_style_provider.h"

#include "model/unreadable.h"
#include "providers/continue/continue_sessions.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <cmath>

namespace kestrune {

namespace {

// The index's creation time: the whole text must be a finite number of milliseconds.
std::optional<Date> dateFromMilliseconds(const std::optional<QString> &text)
{
    if (!text || text->isEmpty() || text->front().isSpace() || text->back().isSpace())
        return std::nullopt; // QString::toDouble would overlook the surrounding white space
    bool ok = false;
    const double milliseconds = text->toDouble(&ok);
    if (!ok || !std::isfinite(milliseconds))
        return std::nullopt;
    // Date counts in seconds: the text "1700000000500" becomes 1700000000.5.
    return Date(milliseconds / 1000.0);
}

} // namespace

ContinueStyleProvider::ContinueStyleProvider(QString home, QString relativeDir, Agent::ProviderType providerType)
    : m_home(std::move(home)), m_relativeDir(std::move(relativeDir)), m_providerType(providerType)
{
}

QString ContinueStyleProvider::sessionsFolder() const
{
    return m_home + u'/' + m_relativeDir;
}

void ContinueStyleProvider::projects(const Agent::ProjectSink &sink)
{
    const QString folder = sessionsFolder();
    const QString indexPath = folder + QStringLiteral("/sessions.json");
    // An index that cannot be read ends the scan without any project; one that is read but does
    // not decode is reported too.
    const auto index = readWholeFile(indexPath);
    if (!index)
        return;
    auto entries = ContinueSessions::decodeIndex(index.value());
    if (!entries) {
        reportUnreadable(indexPath, ReadError::unknownForm(indexPath));
        return;
    }
    const QString fallbackPath = Agent::displayName(m_providerType);
    SessionFiles::ProjectGroups<ContinueStyleProject::StoredEntry> groups;
    for (ContinueSessions::IndexEntry &entry : *entries) {
        // The id names the session's document: anything but one path component could lead outside the store.
        if (!entry.sessionId || !isSinglePathComponent(*entry.sessionId))
            continue;
        // Some versions name the workspace by its "file://" URL, others by its path: one folder, one project.
        QString path = entry.workspaceDirectory.value_or(fallbackPath);
        // A path that is not such a URL gives nothing here and stays as the index wrote it.
        if (auto decoded = SessionFiles::pathOfFileUrl(path))
            path = std::move(*decoded);
        groups.add(path,
                   {std::move(*entry.sessionId), SessionFiles::boundedTitle(std::move(entry.title)),
                    std::move(entry.dateCreated)});
    }
    // The agent's raw value goes in front of the path because Continue and PearAI can both have
    // sessions for the same folder, and their projects need different ids. The project's path
    // stays without the prefix.
    const QString idPrefix = Agent::rawValue(m_providerType) + u':';
    for (auto &[path, stored] : std::move(groups).take())
        sink(Agent::Project(idPrefix + path, path,
                            std::make_shared<const ContinueStyleProject>(folder, std::move(stored), m_providerType)));
}

ContinueStyleProject::ContinueStyleProject(QString sessionsFolder, std::vector<StoredEntry> entries,
                                           Agent::ProviderType providerType)
    : m_sessionsFolder(std::move(sessionsFolder)), m_entries(std::move(entries)), m_providerType(providerType)
{
}

Agent::Session ContinueStyleProject::session(const StoredEntry &entry, const QString &projectId) const
{
    // The id goes into the path unchecked. projects() has already dropped ids that are not one
    // path component, so a new caller must make sure of the same.
    QString path = m_sessionsFolder + u'/' + entry.sessionId + QStringLiteral(".json");
    // The document is examined only when the index gives no usable date.
    std::optional<Date> lastModified = dateFromMilliseconds(entry.dateCreated);
    // With neither a usable index date nor a modification time, the distant past puts the session
    // at the end of the list.
    if (!lastModified)
        lastModified = modificationDate(path).value_or(Date::distantPast());
    return Agent::Session(entry.title, entry.sessionId, std::move(path), projectId, *lastModified, m_providerType);
}

std::vector<Agent::Session> ContinueStyleProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_entries.size());
    for (const StoredEntry &entry : m_entries)
        sessions.push_back(session(entry, project.id));
    // The entries are in the order of the index, which need not be the order of their dates.
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult ContinueStyleProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readSession(session.filePath(), m_providerType);
}

Agent::MessagesResult ContinueStyleProject::readSession(const QString &path, Agent::ProviderType providerType)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    // The agent's raw value becomes the model label of the assistant messages. JSON of another
    // shape gives an empty transcript here; text that is not JSON gives the error below.
    auto messages = ContinueSessions::messages(bytes.value(), Agent::rawValue(providerType));
    if (!messages)
        return ReadError::notJson(path);
    return std::move(*messages);
}

} // namespace kestrune
