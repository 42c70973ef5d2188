#pragma once

#include "base/date.h"
#include "model/agent.h"
#include "model/chat_message.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// What the providers of agents that keep one file or folder per session share: folder listings, session ids
// taken from file names, grouping into projects, and the project reader of stores with one file per session.
namespace kestrune::SessionFiles {

// One visible entry of a folder; symbolic links are reported as such and never followed.
struct Entry {
    QString name;
    QString path;
    bool isFolder = false;
    bool isSymbolicLink = false;
    bool isRegularFile = false;
};

// The folder's entries not starting with "." in name order (a stable order for equal session dates);
// nothing when the folder cannot be listed (reported as unreadable unless it is missing). An entry whose name
// cannot be encoded back to the same bytes could not be opened by its text: it is left out and reported
// unreadable (isOpenableByName in store/folder_listing.h). Session files are listed by listSessionFiles
// (store/folder_listing.h), which leaves out what cannot be read as one.
[[nodiscard]] std::optional<std::vector<Entry>> list(const QString &folder);

// The last path component: "/a/b" gives "b", "/" the empty text.
[[nodiscard]] QString lastComponent(QStringView path);
// The last path component without its last extension: "/a/20250102_1.jsonl" gives "20250102_1".
[[nodiscard]] QString nameWithoutExtension(QStringView path);
// The last content modification of the file (symbolic links followed); distantPast when it cannot be read.
[[nodiscard]] Date modificationDate(const QString &path);
// The path a "file:" URL names, percent escapes decoded ("file:///a%20b" gives "/a b"); nothing for any
// other text. Stores written by editor extensions name folders this way.
[[nodiscard]] std::optional<QString> pathOfFileUrl(const QString &text);
// Whether the file or folder exists (symbolic links followed).
[[nodiscard]] bool exists(const QString &path);
// The longest title kept from a store's index, in characters: a title is one line of the sidebar, and an
// index may hold anything.
inline constexpr int kIndexTitleLimit = 500;
// The title cut to kIndexTitleLimit characters, "…" appended when cut.
[[nodiscard]] std::optional<QString> boundedTitle(std::optional<QString> title);

// Collects a provider's items (files, folders, tasks) per project id in the order first met, so that two
// places of the store that name the same project give one project rather than two with the same id.
template<typename Item = QString>
class ProjectGroups {
public:
    void add(const QString &projectId, Item item)
    {
        const auto found = m_index.constFind(projectId);
        if (found != m_index.cend()) {
            m_groups[size_t(*found)].second.push_back(std::move(item));
            return;
        }
        m_index.insert(projectId, qsizetype(m_groups.size()));
        m_groups.emplace_back(projectId, std::vector<Item>{});
        m_groups.back().second.push_back(std::move(item));
    }

    // The groups in the order their ids were first met, each with its items in the order added.
    [[nodiscard]] std::vector<std::pair<QString, std::vector<Item>>> take() &&
    {
        m_index.clear();
        return std::move(m_groups);
    }

private:
    QHash<QString, qsizetype> m_index;
    std::vector<std::pair<QString, std::vector<Item>>> m_groups;
};

} // namespace kestrune::SessionFiles

namespace kestrune {

// The project reader of the stores that keep each session in one file of its own (CodeBuddy, Goose, Qwen):
// one session per file, whose id is the file name without its extension and whose date is the file's.
// Immutable, shared by every copy of its project. Thread: any.
class FileSessionsProject final : public Agent::ProjectReader {
public:
    struct Format {
        Agent::ProviderType kind;
        // The session's line in lists, read from its file, its first `limit` UTF-16 units at most; nothing when it
        // has none or cannot be read.
        std::optional<QString> (*title)(const QString &filePath, qsizetype limit);
        // The messages of a whole session file.
        std::vector<ChatMessage> (*messages)(const QByteArray &bytes);
    };

    FileSessionsProject(Format format, std::vector<QString> filePaths);

    // A project value with id and path both projectPath, reading through a new FileSessionsProject.
    [[nodiscard]] static Agent::Project make(Format format, const QString &projectPath,
                                             std::vector<QString> filePaths);

    [[nodiscard]] const std::vector<QString> &filePaths() const { return m_filePaths; }

    // Every file gives a session, newest first; an unreadable one has no title and the distant past.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // Fails only when the session's file cannot be read.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    Format m_format;
    std::vector<QString> m_filePaths;
};

// The whole file at path through the format's converter; fails only when the file cannot be read.
[[nodiscard]] Agent::MessagesResult readSessionFile(const QString &path,
                                                    std::vector<ChatMessage> (*messages)(const QByteArray &bytes));

} // namespace kestrune
