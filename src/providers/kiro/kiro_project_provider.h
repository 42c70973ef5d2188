#pragma once

#include "model/agent.h"

#include <QString>

#include <vector>

namespace kestrune {

// Finds Kiro's chat documents in the agent's global storage (Linux and macOS locations). Kiro does not say
// which folder a chat worked in, so all chats are the sessions of one project "Kiro".
// Thread: any, blocking: never the main thread.
class KiroProjectProvider final : public Agent::ProjectProvider {
public:
    explicit KiroProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The one Kiro project: every chat document found, folder by folder.
class KiroProject final : public Agent::ProjectReader {
public:
    explicit KiroProject(std::vector<QString> chatFiles);

    [[nodiscard]] const std::vector<QString> &chatFiles() const { return m_chatFiles; }

    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The messages of the chat document at path: none when it does not decode; fails when it cannot be read.
    [[nodiscard]] static Agent::MessagesResult readChat(const QString &path);

private:
    std::vector<QString> m_chatFiles;
};

} // namespace kestrune
