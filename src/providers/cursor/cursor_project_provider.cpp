#include "providers/cursor/cursor_project_provider.h"

#include "providers/cursor/cursor_composer.h"
#include "providers/editor_workspace.h"
#include "providers/session_files.h"
#include "store/editor_folders.h"
#include "store/folder_listing.h"
#include "store/sqlite_snapshot.h"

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
    const auto value = SQLiteSnapshot::value(database, u"ItemTable", kWorkspaceComposersKey.toString());
    if (!value || !value.value())
        return {};
    std::vector<QString> ids = CursorComposer::decodeWorkspaceComposers(*value.value()).value_or(std::vector<QString>{});
    std::erase_if(ids, [](const QString &id) { return !isSinglePathComponent(id); });
    return ids;
}

} // namespace

CursorProjectProvider::CursorProjectProvider(QString home) : m_home(std::move(home)) {}

void CursorProjectProvider::projects(const Agent::ProjectSink &sink)
{
    // Workspaces that name the same folder (several windows, both user folders) make one project, which
    // lists each chat once.
    SessionFiles::ProjectGroups<CursorProject::ComposerRef> groups;
    for (const QString &user : editorUserFolders(m_home, u"Cursor")) {
        const QString globalDatabase = user + QStringLiteral("/globalStorage/state.vscdb");
        if (!isRegularFile(globalDatabase))
            continue;
        const auto workspaces = listFolder(user + QStringLiteral("/workspaceStorage"));
        if (!workspaces)
            continue;
        std::vector<std::pair<QString, std::vector<QString>>> listed; // project path, composer ids
        std::vector<QString> allIds;
        for (const DirectoryEntry &workspace : *workspaces) {
            if (!workspace.isDirectory)
                continue;
            std::vector<QString> ids = workspaceComposerIds(workspace.path);
            if (ids.empty())
                continue;
            allIds.insert(allIds.end(), ids.begin(), ids.end());
            QString path = editorWorkspaceFolder(workspace.path)
                               .value_or(QStringLiteral("Cursor (%1)").arg(workspace.name.left(8)));
            listed.emplace_back(std::move(path), std::move(ids));
        }
        // One read of the global database tells which composers hold a conversation.
        const auto summaries = CursorComposer::summaries(globalDatabase, allIds);
        QSet<QString> withConversation;
        for (size_t i = 0; i < allIds.size(); ++i) {
            if (summaries[i])
                withConversation.insert(allIds[i]);
        }
        for (auto &[path, ids] : listed) {
            for (QString &id : ids) {
                if (withConversation.contains(id))
                    groups.add(path, CursorProject::ComposerRef{globalDatabase, std::move(id)});
            }
        }
    }
    for (auto &[path, composers] : std::move(groups).take()) {
        QSet<QString> seen;
        std::erase_if(composers, [&](const CursorProject::ComposerRef &composer) {
            const qsizetype before = seen.size();
            seen.insert(composer.databasePath + u'\n' + composer.composerId);
            return seen.size() == before;
        });
        sink(Agent::Project(path, path, std::make_shared<const CursorProject>(std::move(composers))));
    }
}

CursorProject::CursorProject(std::vector<ComposerRef> composers) : m_composers(std::move(composers)) {}

std::vector<Agent::Session> CursorProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_composers.size());
    // Almost always one global database; each is read once.
    SessionFiles::ProjectGroups byDatabase;
    for (const ComposerRef &composer : m_composers)
        byDatabase.add(composer.databasePath, composer.composerId);
    for (const auto &[database, ids] : std::move(byDatabase).take()) {
        const auto summaries = CursorComposer::summaries(database, ids);
        for (size_t i = 0; i < ids.size(); ++i) {
            if (summaries[i])
                sessions.emplace_back(summaries[i]->title, ids[i], database, project.id, summaries[i]->lastModified,
                                      Agent::ProviderType::Cursor);
        }
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult CursorProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return CursorComposer::readMessages(session.filePath(), session.id());
}

} // namespace kestrune
