/*
 * Sorts conversations into projects by the workspace folder that their transcripts mention, then
 * lists and reads the sessions of each project. The provider reads every candidate transcript
 * whole, and from those bytes takes both the folder and the preview, which goes into a
 * process-wide cache keyed by transcript path. The projects it hands out hold only paths, so
 * loading sessions asks that cache first, and loading messages reads the file again.
 */
#include "providers/antigravity/antigravity_project_provider.h"

#include "providers/antigravity/antigravity_chat.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"
#include "store/file_stamp_cache.h"
#include "store/folder_listing.h"

#include <QDir>

namespace kestrune {

namespace {

constexpr QStringView kTranscriptPath = u"/.system_generated/logs/transcript.jsonl";

// "<brain>/<conversation>/.system_generated/logs/transcript.jsonl" belongs to "<conversation>".
QString conversationId(const QString &transcriptPath)
{
    // The path must end in kTranscriptPath, since chopping goes by length alone.
    // "/brain/42/.system_generated/logs/transcript.jsonl" is cut to "/brain/42", whose last "/" is
    // at 6, so the slice from 7 gives "42".
    const QStringView folder = QStringView(transcriptPath).chopped(kTranscriptPath.size());
    return folder.sliced(folder.lastIndexOf(u'/') + 1).toString();
}

// The preview of each transcript, read in the same pass over its bytes as its workspace folder: a listing then
// reads each transcript once. Kept while the transcript is unchanged.
FileStampCache<std::optional<QString>> &previewCache()
{
    static FileStampCache<std::optional<QString>> cache;
    return cache;
}

std::optional<QString> preview(const QByteArray &transcript)
{
    // Nothing comes back when no user step holds a request other than a slash command.
    return AntigravityChat::userRequest(transcript, Agent::Session::kLastMessageLimit);
}

} // namespace

AntigravityProjectProvider::AntigravityProjectProvider(QString home) : m_home(std::move(home)) {}

void AntigravityProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const auto conversations = listFolder(QDir(m_home).filePath(QStringLiteral(".gemini/antigravity/brain")));
    // A brain folder that cannot be listed yields no projects and reports no error.
    if (!conversations)
        return;
    SessionFiles::ProjectGroups groups;
    for (const DirectoryEntry &entry : *conversations) {
        if (!entry.isDirectory || !isSinglePathComponent(entry.name))
            continue;
        QString transcript = entry.path + kTranscriptPath.toString();
        const auto bytes = readWholeFile(transcript);
        if (!bytes)
            continue;
        std::optional<QString> folder = AntigravityChat::workspaceFolder(bytes.value());
        if (!folder)
            continue;
        (void)previewCache().value(transcript, [&] { return preview(bytes.value()); });
        // Moves the path away, so this has to stay after the cache call that uses it as key.
        groups.add(*folder, std::move(transcript));
    }
    // Projects go out only after the whole loop, because the last conversation may still join the
    // first folder. The folder serves as both id and path.
    for (auto &[folder, transcripts] : std::move(groups).take())
        sink(Agent::Project(folder, folder, std::make_shared<const AntigravityProject>(std::move(transcripts))));
}

AntigravityProject::AntigravityProject(std::vector<QString> transcriptPaths)
    : m_transcriptPaths(std::move(transcriptPaths))
{
}

std::vector<Agent::Session> AntigravityProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_transcriptPaths.size());
    for (const QString &path : m_transcriptPaths) {
        // A transcript that cannot be read now is read again next time.
        std::optional<QString> request = previewCache().value(
            path,
            [&]() -> std::optional<QString> {
                // A failed read and a transcript without a request both end as nothing, so the
                // test below treats them alike.
                const auto bytes = readWholeFile(path);
                return bytes ? preview(bytes.value()) : std::nullopt;
            },
            [](const std::optional<QString> &made) { return made.has_value(); });
        // Without a modification date the session counts as oldest.
        sessions.emplace_back(std::move(request), conversationId(path), path, project.id,
                              modificationDate(path).value_or(Date::distantPast()),
                              Agent::ProviderType::Antigravity);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult AntigravityProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    return readTranscript(session.filePath());
}

Agent::MessagesResult AntigravityProject::readTranscript(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    // A readable transcript without usable steps gives an empty list, not an error.
    return AntigravityChat::messages(bytes.value());
}

} // namespace kestrune
