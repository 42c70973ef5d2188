#pragma once

#include "model/agent.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Finds Kimi CLI's sessions through "<home>/.kimi-code/session_index.jsonl" and groups them by the working
// folder each index line names (compared as written). A session folder is taken only as an absolute path,
// and only once however often the index lists it. Listing reads the index and one small state file per
// session. Thread: any, blocking: never the main thread.
class KimiProjectProvider final : public Agent::ProjectProvider {
public:
    explicit KimiProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The Kimi half of one project: its session folders in index order. Thread: any.
class KimiProject final : public Agent::ProjectReader {
public:
    explicit KimiProject(std::vector<QString> sessionDirs);

    [[nodiscard]] const std::vector<QString> &sessionDirs() const { return m_sessionDirs; }

    // The folders that hold an event log, newest first.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The event log's conversation; fails only when the log cannot be read.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The session of one folder; nothing without its event log.
    [[nodiscard]] static std::optional<Agent::Session> session(const QString &sessionDir, const QString &projectId);

private:
    std::vector<QString> m_sessionDirs;
};

} // namespace kestrune
