/*
 * Finds session files in two folders under the home and hands them to the sink as one project per
 * working directory. Files from both folders are grouped before the first project goes out, so a
 * directory with sessions in both gives a single project.
 */
#include "providers/goose/goose_project_provider.h"

#include "providers/goose/goose_session.h"
#include "providers/session_files.h"
#include "store/folder_listing.h"

namespace kestrune {

namespace {

// The title is the description of the metadata line alone.
const FileSessionsProject::Format kFormat{
    Agent::ProviderType::Goose, [](const QString &filePath, qsizetype) { return GooseSession::title(filePath); },
    GooseSession::messages};

} // namespace

GooseProjectProvider::GooseProjectProvider(QString home) : m_home(std::move(home)) {}

void GooseProjectProvider::projects(const Agent::ProjectSink &sink)
{
    SessionFiles::ProjectGroups groups;
    const QString fallback = kFallbackProjectId.toString();
    // The Linux folder, then the Mac one of a copied Mac home.
    for (const QStringView store : {QStringView(u"/.local/share/goose/sessions"),
                                    QStringView(u"/Library/Application Support/Block/goose/sessions")}) {
        const auto entries = listSessionFiles(m_home + store.toString(), u"jsonl");
        // A folder that cannot be listed is skipped, so the other one is still searched.
        if (!entries)
            continue;
        for (const DirectoryEntry &entry : *entries) {
            auto metadata = GooseSession::readMetadata(entry.path);
            // A file whose metadata cannot be read or names no working directory goes to the
            // fallback project instead of being lost.
            groups.add(metadata && metadata->workingDir ? *metadata->workingDir : fallback, entry.path);
        }
    }
    for (auto &[path, files] : std::move(groups).take())
        sink(FileSessionsProject::make(kFormat, path, std::move(files)));
}

} // namespace kestrune
