#pragma once

#include "model/agent.h"

#include <QString>

namespace kestrune {

// Finds Aider's chat histories: Aider keeps no store of its own but a ".aider.chat.history.md" in each project
// folder it ran in, so only the project folders that other agents' stores reveal are looked at.
// Thread: any, blocking: never the main thread.
class AiderProjectProvider final : public Agent::ProjectProvider {
public:
    explicit AiderProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

    static constexpr QStringView kHistoryFileName = u".aider.chat.history.md";

private:
    QString m_home;
};

// The Aider half of one project: its history file, read again at every call.
class AiderProject final : public Agent::ProjectReader {
public:
    explicit AiderProject(QString historyPath);

    [[nodiscard]] const QString &historyPath() const { return m_historyPath; }

    // One session per chat of the history, newest first.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The chat whose id is the session's; empty when the history no longer holds it.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    QString m_historyPath;
};

} // namespace kestrune
