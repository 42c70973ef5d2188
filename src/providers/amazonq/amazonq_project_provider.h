#pragma once

#include "model/agent.h"

#include <QString>

#include <vector>

namespace kestrune {

// Finds Amazon Q's stored conversations: one project per conversation row (its key is the folder it was held
// in), holding that one conversation as its session. Reads the Linux and the macOS location of the
// database. Thread: any, blocking: never the main thread.
class AmazonQProjectProvider final : public Agent::ProjectProvider {
public:
    explicit AmazonQProjectProvider(QString home);

    // Decodes every stored conversation once; a value that does not decode, or holds no history, is left out.
    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The Amazon Q half of a project: the database that holds its conversation. Thread: any (each call reads
// the database anew).
class AmazonQProject final : public Agent::ProjectReader {
public:
    explicit AmazonQProject(QString databasePath);

    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

    // The project's one conversation as a session, or none when it cannot be read or holds no history.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The conversation's messages; never fails: what cannot be read gives no messages.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    QString m_databasePath;
};

} // namespace kestrune
