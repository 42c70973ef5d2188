#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace kestrune {

// Finds Cline's tasks in the VS Code extension's global storage (Linux and macOS locations) and groups them
// into one project per workspace folder; tasks that name none form the project "Cline".
// Thread: any, blocking: never the main thread.
class ClineProjectProvider final : public Agent::ProjectProvider {
public:
    explicit ClineProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }
    // The store folders looked at, in order.
    [[nodiscard]] QStringList storeFolders() const;

    static constexpr QStringView kFallbackProjectPath = u"Cline";

private:
    QString m_home;
};

// The Cline half of one project: its tasks in index order. Listing touches no file.
class ClineProject final : public Agent::ProjectReader {
public:
    struct StoredTask {
        QString id;
        std::optional<QString> title;
        std::optional<double> ts; // milliseconds since 1970
        QString conversationPath;
    };

    explicit ClineProject(std::vector<StoredTask> tasks);

    [[nodiscard]] const std::vector<StoredTask> &tasks() const { return m_tasks; }

    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The messages of the conversation file at path; fails only when it cannot be read.
    [[nodiscard]] static Agent::MessagesResult readConversation(const QString &path);

private:
    std::vector<StoredTask> m_tasks;
};

} // namespace kestrune
