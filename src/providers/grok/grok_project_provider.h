#pragma once

#include "model/agent.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Finds Grok Build's sessions under "<home>/.grok/sessions": one folder per project, named after its path
// percent-encoded, holding one folder per session with a "summary.json". Listing reads folder listings and
// the small summaries only; folders naming the same path give one project.
// Thread: any, blocking: never the main thread.
class GrokProjectProvider final : public Agent::ProjectProvider {
public:
    explicit GrokProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The Grok half of one project: its session folders in listing order. Thread: any.
class GrokProject final : public Agent::ProjectReader {
public:
    explicit GrokProject(std::vector<QString> sessionDirs);

    [[nodiscard]] const std::vector<QString> &sessionDirs() const { return m_sessionDirs; }

    // The folders whose summary decodes, newest first.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // Fails only when the history file cannot be read (it may be missing).
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    [[nodiscard]] static std::optional<Agent::Session> session(const QString &sessionDir, const QString &projectId);

private:
    std::vector<QString> m_sessionDirs;
};

} // namespace kestrune
