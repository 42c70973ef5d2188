#pragma once

#include "base/date.h"
#include "base/guarded.h"
#include "model/agent.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// Finds Claude Code's projects: one folder per project under ".claude/projects" of the home folder, named
// after the project's path with every character but ASCII letters and digits replaced by "-".
// Thread: any; blocking, never the main thread.
class ClaudeProjectProvider final : public Agent::ProjectProvider {
public:
    explicit ClaudeProjectProvider(QString home);

    [[nodiscard]] const QString &home() const { return m_home; }

    // Every project folder, newest first (folders whose date cannot be read last), each with no sessions yet.
    void projects(const Agent::ProjectSink &sink) override;

    // The project path a project folder stands for, memoised per folder for the life of the process: the
    // folder name decoded (KnownProjectPaths::decodeFolderName) when that path exists, else the working
    // folder recorded in the folder's newest transcripts that record one. A Windows folder name
    // ("C--Users-me-app") is read from the transcripts too, else as "C:\Users\me\app". Any other folder name
    // without a leading "-" is the path.
    [[nodiscard]] static QString projectPath(const QString &folderPath);
    // The folder name Claude Code gives a project path: every UTF-16 unit but ASCII letters and digits
    // becomes "-" ("/home/a/my_app.v2" → "-home-a-my-app-v2").
    [[nodiscard]] static QString folderName(const QString &projectPath);

private:
    QString m_home;
};

// Reads one Claude Code project folder: lists its sessions (one ".jsonl" transcript each, directly in the
// folder) and loads a session's messages. Immutable, shared by every copy of its project.
// Thread: any; calls for different projects run concurrently.
class ClaudeProject final : public Agent::ProjectReader {
public:
    // Session summaries of ".session_cache.json": transcript path → last user content.
    using Summaries = QHash<QString, QString>;

    // The process-wide cache of each project folder's session list, so that a sidebar refresh costs a lookup
    // per unchanged folder. The file-system watcher marks changed folders; a marked folder is rescanned once.
    // Thread: any (internally locked; the lock is never held while a folder is scanned).
    class FolderCache final {
    public:
        // How long a stored list stays valid while its folder's date is unchanged.
        static constexpr double kLifetimeSeconds = 300;

        [[nodiscard]] static FolderCache &shared();

        // The stored list for the folder when it was not marked, its stamp equals stamp and it is younger than
        // kLifetimeSeconds at now. A marked folder misses once: the lookup clears the mark.
        [[nodiscard]] std::optional<std::vector<Agent::Session>> sessions(const QString &folderPath, Date stamp,
                                                                          Date now);
        // Replaces the folder's list; marks are left alone.
        void store(const QString &folderPath, Date stamp, Date loadedAt, std::vector<Agent::Session> sessions);
        // Marks the project folder of every path inside a "projects" folder under a ".claude…" folder; other
        // paths, and the projects folder itself, mark nothing.
        void invalidate(std::span<const QString> paths);

    private:
        struct Entry {
            Date stamp;
            Date loadedAt;
            std::vector<Agent::Session> sessions;
        };
        struct State {
            QHash<QString, Entry> entries;
            QSet<QString> dirty;
        };
        Guarded<State> m_state;
    };

    explicit ClaudeProject(QString directoryPath);

    // The project folder: ".claude/projects/<id>" of the home folder.
    [[nodiscard]] const QString &directoryPath() const { return m_directoryPath; }

    // From the folder cache, else scanned now and stored. Never fails.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The whole transcript (an unterminated last line included). Fails when the file cannot be read.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The sessions in the folder now, newest first; none when it cannot be listed.
    [[nodiscard]] std::vector<Agent::Session> scanSessions() const;
    // One session for a transcript of this folder; its summary is the ".session_cache.json" entry unless
    // that is a command message, else the transcript's first prompt.
    [[nodiscard]] Agent::Session session(const QString &filePath, Date lastModified, const Summaries &titles) const;

    // The summaries of a ".session_cache.json"; empty on any failure.
    [[nodiscard]] static Summaries readSessionCache(const QString &path);
    // firstPrompt, cached per file: a found prompt for good, a missing one until the file's date changes.
    [[nodiscard]] static std::optional<QString> cachedFirstPrompt(const QString &filePath, Date modified);
    // The first real user prompt among the first 512 KiB of a transcript: no meta line, tool result, command
    // message or synthetic prompt; an editor's "<ide_…>" notes in front of the typed text are left out.
    [[nodiscard]] static std::optional<QString> firstPrompt(const QString &filePath);
    // The first time stamp among the first 512 KiB of a transcript (reading less when it comes early): when
    // its conversation started.
    [[nodiscard]] static std::optional<Date> firstTimestamp(const QString &filePath);
    // Text Claude Code writes on the user's side itself: "<task-notification>", "[Request interrupted",
    // "Caveat:" after leading white space.
    [[nodiscard]] static bool isSyntheticPrompt(QStringView text);

private:
    QString m_directoryPath;
};

// A Claude Code project with its reader; the loader also makes these from the prompt history.
[[nodiscard]] Agent::Project makeClaudeProject(const QString &id, const QString &path, const QString &directoryPath,
                                               std::vector<Agent::Session> sessions, bool sessionsLoaded);

} // namespace kestrune
