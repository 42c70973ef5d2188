#pragma once

#include "model/agent.h"

#include <QString>

#include <vector>

namespace kestrune {

// Finds Crush's databases in the project folders that other agents' stores name: one project per known
// folder that holds ".crush/crush.db". Thread: any, blocking: never the main thread.
class CrushProjectProvider final : public Agent::ProjectProvider {
public:
    explicit CrushProjectProvider(QString home);

    // Looks for the database in every known folder, in path order; reads none of them.
    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The Crush half of a project: its database. Thread: any (each call reads the database anew).
class CrushProject final : public Agent::ProjectReader {
public:
    explicit CrushProject(QString databasePath);

    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

    // The top-level sessions that hold messages, most recently updated first; sub-agent sessions never
    // appear. A database that cannot be read gives none.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The session's messages with ids made up at each read; fails with the database's error text.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    QString m_databasePath;
};

} // namespace kestrune
