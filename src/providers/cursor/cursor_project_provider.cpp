/*
 * Builds Cursor projects by joining two kinds of database: each workspace's own one gives composer
 * ids, and the global one beside them tells which of those hold a conversation. Projects are
 * grouped by folder path over all user folders and handed to the sink only after the last folder
 * is read. The summaries found on the way travel inside CursorProject, so listing sessions needs
 * no further read, while a transcript is loaded from the database named in its session.
 */
#include "providers/cursor/cursor_project_provider.h"

#include "model/unreadable.h"
#include "providers/cursor/cursor_composer.h"
#include "providers/editor_workspace.h"
#include "providers/session_files.h"
#include "store/editor_folders.h"
#include "store/folder_listing.h"
#include "store/sqlite_snapshot.h"

#include <QHash>
#include <QSet>

namespace kestrune {

namespace {

constexpr QStringView kWorkspaceComposersKey = u"composer.composerData";

// The ids of the composers a workspace lists, usable as session ids; nothing when it lists none.
std::vector<QString> workspaceComposerIds(const QString &workspaceFolder)
{
    const QString database = workspaceFolder + QStringLiteral("/state.vscdb");
    if (!isRegularFile(database))
        return {};
    // A database that cannot be read is reported, but counts as a workspace without chats so that
    // the others are still listed.
    const auto value = SQLiteSnapshot::value(database, u"ItemTable", kWorkspaceComposersKey.toString());
    if (!value) {
        reportUnreadable(database, value.error().readError());
        return {};
    }
    if (!value.value())
        return {};
    std::vector<QString> ids = CursorComposer::decodeWorkspaceComposers(*value.value()).value_or(std::vector<QString>{});
    // Session ids have to be single path components, so other ids are dropped here, before they
    // reach the query or a session.
    std::erase_if(ids, [](const QString &id) { return !isSinglePathComponent(id); });
    return ids;
}

} // namespace

CursorProjectProvider::CursorProjectProvider(QString home) : m_home(std::move(home)) {}

void CursorProjectProvider::projects(const Agent::ProjectSink &sink)
{
    // Workspaces that name the same folder (several windows, both user folders) make one project, which
    // lists each chat once.
    SessionFiles::ProjectGroups<CursorProject::Composer> groups;
    for (const QString &user : editorUserFolders(m_home, u"Cursor")) {
        const QString globalDatabase = user + QStringLiteral("/globalStorage/state.vscdb");
        if (!isRegularFile(globalDatabase))
            continue;
        const auto workspaces = listFolder(user + QStringLiteral("/workspaceStorage"));
        if (!workspaces)
            continue;
        // Held back until the global database has been read, because only then is it known which
        // ids have a conversation.
        std::vector<std::pair<QString, std::vector<QString>>> listed; // project path, composer ids
        std::vector<QString> allIds;
        for (const DirectoryEntry &workspace : *workspaces) {
            if (!workspace.isDirectory)
                continue;
            std::vector<QString> ids = workspaceComposerIds(workspace.path);
            if (ids.empty())
                continue;
            allIds.insert(allIds.end(), ids.begin(), ids.end());
            // Without a local folder the storage folder's name gives the label: "0123456789ab"
            // becomes "Cursor (01234567)".
            QString path = editorWorkspaceFolder(workspace.path)
                               .value_or(QStringLiteral("Cursor (%1)").arg(workspace.name.left(8)));
            listed.emplace_back(std::move(path), std::move(ids));
        }
        // One read of the global database, for every project of this listing: which composers hold a
        // conversation, and what their sessions show.
        const auto summaries = CursorComposer::summaries(globalDatabase, allIds);
        // Costs only this user folder its chats; the loop goes on with the next one.
        if (!summaries) {
            reportUnreadable(globalDatabase, summaries.error().readError());
            continue;
        }
        QHash<QString, CursorComposer::Summary> withConversation;
        // Summaries come back in the order of allIds, so one index serves both. An id listed by
        // several workspaces is simply inserted again.
        for (size_t i = 0; i < allIds.size(); ++i) {
            if ((*summaries)[i])
                withConversation.insert(allIds[i], *(*summaries)[i]);
        }
        for (auto &[path, ids] : listed) {
            for (QString &id : ids) {
                // The lookup comes before the id is moved from, and the summary is copied because
                // another workspace may list the same id.
                if (const auto summary = withConversation.constFind(id); summary != withConversation.cend())
                    groups.add(path, CursorProject::Composer{globalDatabase, std::move(id), *summary});
            }
        }
    }
    for (auto &[path, composers] : std::move(groups).take()) {
        QSet<QString> seen;
        std::erase_if(composers, [&](const CursorProject::Composer &composer) {
            // A set that did not grow has met the chat before: for A, B, A the size goes 1, 2, 2
            // and the last A is erased. The database path is in the key, so equal ids from
            // different global databases both stay.
            const qsizetype before = seen.size();
            seen.insert(composer.databasePath + u'\n' + composer.composerId);
            return seen.size() == before;
        });
        sink(Agent::Project(path, path, std::make_shared<const CursorProject>(std::move(composers))));
    }
}

CursorProject::CursorProject(std::vector<Composer> composers) : m_composers(std::move(composers)) {}

std::vector<Agent::Session> CursorProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_composers.size());
    // The global database's path is passed as the session's file path; loadMessages() relies on it
    // to find the chat again.
    for (const Composer &composer : m_composers)
        sessions.emplace_back(composer.summary.title, composer.composerId, composer.databasePath, project.id,
                              composer.summary.lastModified, Agent::ProviderType::Cursor);
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult CursorProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return CursorComposer::readMessages(session.filePath(), session.id());
}

} // namespace kestrune
