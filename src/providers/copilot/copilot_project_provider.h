#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kestrune {

// Finds Copilot's chat sessions in VS Code's workspace storage (Linux and macOS locations) and groups them
// into one project per workspace folder; workspaces without a local folder form the project "Copilot".
// Thread: any, blocking: never the main thread.
class CopilotProjectProvider final : public Agent::ProjectProvider {
public:
    explicit CopilotProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }
    // The workspace storage folders looked at, in order.
    [[nodiscard]] QStringList storageRoots() const;

    static constexpr QStringView kFallbackProjectPath = u"Copilot";

private:
    QString m_home;
};

// One project's session documents that held requests when the project was found.
class CopilotProject final : public Agent::ProjectReader {
public:
    explicit CopilotProject(std::vector<QString> chatFiles);

    [[nodiscard]] const std::vector<QString> &chatFiles() const { return m_chatFiles; }

    // Reads only the documents that changed since they were last summarised.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The messages of the session document at path: none when it does not decode; fails when it cannot be read.
    [[nodiscard]] static Agent::MessagesResult readChat(const QString &path);

private:
    std::vector<QString> m_chatFiles;
};

} // namespace kestrune
