#include "providers/codex/codex_project_provider.h"

#include "base/background_work.h"
#include "providers/codex/codex_rollout_files.h"
#include "providers/codex/codex_transcript_parser.h"
#include "providers/session_files.h"
#include "store/file_stamp_cache.h"
#include "store/folder_listing.h"
#include "store/jsonl_tail.h"

#include <QDir>
#include <QHash>

#include <algorithm>

namespace kestrune {
namespace {

// Process-wide, never emptied: a refresh re-scans only the rollouts whose stamp changed. A missing folder
// or title is cached like any other value, so such a file is not scanned again until it changes.
FileStampCache<std::optional<QString>> &workingFolderCache()
{
    static FileStampCache<std::optional<QString>> cache;
    return cache;
}

FileStampCache<std::optional<QString>> &titleCache()
{
    static FileStampCache<std::optional<QString>> cache;
    return cache;
}

// The file name without its last extension: "rollout-…-uuid.jsonl" gives "rollout-…-uuid".
QString sessionId(const QString &filePath)
{
    const QStringView name = QStringView(filePath).mid(filePath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot > 0 ? name.first(dot) : name).toString();
}

// A regular file named "*.jsonl", the extension exactly as written, or a link to one; a folder that happens to
// be named so is no rollout.
bool isRollout(const SessionFiles::Entry &entry)
{
    return entry.name.endsWith(u".jsonl")
        && (entry.isRegularFile || (entry.isSymbolicLink && isRegularFile(entry.path)));
}

} // namespace

CodexProjectProvider::CodexProjectProvider(QString home) : m_home(std::move(home)) {}

void CodexProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const QString fallback = kFallbackProjectId.toString();
    QHash<QString, qsizetype> groupIndex;
    std::vector<std::pair<QString, std::vector<QString>>> groups; // in the order first met, for stable output
    const auto add = [&](QString path) {
        QString folder = workingFolderCache()
                             .value(path, [&] { return CodexRollout::sessionMeta(path); })
                             .value_or(fallback);
        const auto found = groupIndex.constFind(folder);
        if (found != groupIndex.cend()) {
            groups[size_t(*found)].second.push_back(std::move(path));
        } else {
            groupIndex.insert(folder, qsizetype(groups.size()));
            groups.emplace_back(std::move(folder), std::vector<QString>{std::move(path)});
        }
    };

    // Depth first, in name order. The listing leaves hidden entries out, so hidden folders are not entered, and
    // reports names that are not text; symbolic links to folders are not followed, so a link cycle cannot trap
    // the walk.
    std::vector<QString> folders{QDir(m_home).filePath(QStringLiteral(".codex/sessions"))};
    while (!folders.empty()) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        const auto entries = SessionFiles::list(folder);
        if (!entries)
            continue;
        const auto firstSubfolder = qsizetype(folders.size());
        for (const SessionFiles::Entry &entry : *entries) {
            // Grouping reads each new rollout's first line: a quit does not wait for the rest.
            if (quitRequested())
                return;
            if (entry.isFolder)
                folders.push_back(entry.path);
            else if (isRollout(entry))
                add(entry.path);
        }
        // The stack gives its last first.
        std::reverse(folders.begin() + firstSubfolder, folders.end());
    }

    for (auto &[folder, files] : groups)
        sink(CodexProject::make(folder, std::move(files)));
}

CodexProject::CodexProject(std::vector<QString> filePaths) : m_filePaths(std::move(filePaths)) {}

Agent::Project CodexProject::make(const QString &workingFolder, std::vector<QString> filePaths)
{
    return Agent::Project(workingFolder, workingFolder, std::make_shared<const CodexProject>(std::move(filePaths)));
}

std::optional<QString> CodexProject::title(const QString &filePath)
{
    if (std::optional<QString> first = CodexRollout::firstUserPrompt(filePath))
        return first;
    return CodexRollout::lastUserPrompt(filePath);
}

std::vector<Agent::Session> CodexProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_filePaths.size());
    for (const QString &path : m_filePaths) {
        if (quitRequested())
            break; // a scan cut short by the quit is never shown
        const std::optional<FileStampCacheBase::Stamp> stamp = FileStampCacheBase::stamp(path);
        const Date lastModified = stamp ? stamp->modified : Date::distantPast();
        std::optional<QString> lastMessage = titleCache().value(path, [&] { return title(path); });
        sessions.emplace_back(std::move(lastMessage), sessionId(path), path, project.id, lastModified,
                              Agent::ProviderType::Openai);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult CodexProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    // A final read takes the whole file, an unterminated last line included, with the parser's padding.
    auto chunk = JSONLTail::read(session.filePath(), std::nullopt, 0, JSONLTail::ReadToEnd::Yes,
                                 JSONLTail::Final::Yes);
    if (!chunk)
        return std::move(chunk).error();
    return CodexRollout::messages(chunk->committed);
}

} // namespace kestrune
