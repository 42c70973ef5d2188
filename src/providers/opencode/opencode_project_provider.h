#pragma once

#include "model/agent.h"

#include <QString>

#include <vector>

namespace kestrune {

// Finds OpenCode's projects in its database under the home folder: one project per project row that has
// at least one session, each with its sessions read in the same opening of the database. Thread: any,
// blocking: never the main thread.
class OpenCodeProjectProvider final : public Agent::ProjectProvider {
public:
    explicit OpenCodeProjectProvider(QString home);

    // One reading of the database; every project has been handed to sink when this returns.
    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The OpenCode half of a project: the database that holds it, and the project's sessions as the listing that
// found the project read them. Thread: any (immutable; each transcript is read anew).
class OpenCodeProject final : public Agent::ProjectReader {
public:
    OpenCodeProject(QString databasePath, std::vector<Agent::Session> sessions);

    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

    // The project's top-level sessions, most recently updated first, as found with the project; child sessions
    // never appear. Reads nothing.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The session's messages with OpenCode's ids; fails with the database's error text.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    QString m_databasePath;
    std::vector<Agent::Session> m_sessions;
};

} // namespace kestrune
