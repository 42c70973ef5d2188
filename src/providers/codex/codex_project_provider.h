#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace kestrune {

// Finds the Codex rollouts under "<home>/.codex/sessions" and groups them into one project per working
// folder (the group "Codex" for rollouts that name none). Listing decodes no whole rollout: the working
// folder comes from a byte scan of the first line and is cached per file stamp.
// Thread: any, blocking: never the main thread.
class CodexProjectProvider final : public Agent::ProjectProvider {
public:
    explicit CodexProjectProvider(QString home);

    // The whole walk runs here; every project has been handed to sink when this returns.
    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

    // The id and path of the project of rollouts whose working folder cannot be found.
    static constexpr QStringView kFallbackProjectId = u"Codex";

private:
    QString m_home;
};

// The Codex half of one project: its rollout files in the order the folder walk met them.
// Thread: any; the process-wide title cache it uses is internally locked.
class CodexProject final : public Agent::ProjectReader {
public:
    explicit CodexProject(std::vector<QString> filePaths);

    // A project value that reads through a new CodexProject over filePaths; id and path are both workingFolder.
    [[nodiscard]] static Agent::Project make(const QString &workingFolder, std::vector<QString> filePaths);

    [[nodiscard]] const std::vector<QString> &filePaths() const { return m_filePaths; }

    // One session per rollout, newest first; titles cached per file stamp.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // The rollout's messages with the parser's own ids (callers renumber them); fails only when the file
    // cannot be read.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The session title of one rollout: its first user prompt, else the latest one near its end.
    [[nodiscard]] static std::optional<QString> title(const QString &filePath);

private:
    std::vector<QString> m_filePaths;
};

} // namespace kestrune
