#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace kestrune {

// Finds Forge's one database under the home folder and, when it holds a conversation with a context, makes
// the one project "Forge" (a label, not a folder) for all of them, with its sessions read in the same opening
// of the database. Thread: any, blocking: never the main thread.
class ForgeProjectProvider final : public Agent::ProjectProvider {
public:
    explicit ForgeProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

    static constexpr QStringView kProjectId = u"forge";
    static constexpr QStringView kProjectPath = u"Forge";

private:
    QString m_home;
};

// The Forge half of the project: the database, and the sessions the listing that found the project read from
// it. Thread: any (immutable; each transcript is read anew).
class ForgeProject final : public Agent::ProjectReader {
public:
    ForgeProject(QString databasePath, std::vector<Agent::Session> sessions);

    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

    // One session per conversation with a context, newest created first (not sorted again by the update
    // time that dates it), as the database held them when the project was found; reads nothing.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The conversation's messages with ids made up at each read; fails with the database's error text.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    QString m_databasePath;
    std::vector<Agent::Session> m_sessions;
};

} // namespace kestrune
