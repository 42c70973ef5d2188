#pragma once

#include "model/agent.h"

#include <QHash>
#include <QString>

#include <optional>
#include <string_view>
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

// The Amazon Q half of the projects of one database: the database, and the sessions that the scan which
// found the projects made on the way, so that listing 2,000 conversations does not open the database 2,000
// times more. Thread: any (immutable; messages are read anew at each call).
class AmazonQProject final : public Agent::ProjectReader {
public:
    explicit AmazonQProject(QString databasePath, QHash<QString, Agent::Session> scanned = {});

    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

    // The one session of a conversation, from its stored value; nothing when that holds no history.
    [[nodiscard]] static std::optional<Agent::Session> session(const QString &databasePath, const QString &key,
                                                               std::string_view value,
                                                               const std::optional<Date> &databaseDate);

    // The project's one conversation as a session (as the scan found it, else read now), or none when it
    // cannot be read or holds no history.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The conversation's messages; never fails: what cannot be read gives no messages.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    QString m_databasePath;
    QHash<QString, Agent::Session> m_scanned;
};

} // namespace kestrune
