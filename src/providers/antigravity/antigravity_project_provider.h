#pragma once

#include "model/agent.h"

#include <QString>

#include <vector>

namespace kestrune {

// Finds Antigravity's conversations under "<home>/.gemini/antigravity/brain" and groups them into one project
// per workspace folder; conversations whose workspace cannot be told are left out.
// Thread: any, blocking: never the main thread.
class AntigravityProjectProvider final : public Agent::ProjectProvider {
public:
    explicit AntigravityProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// The Antigravity half of one project: the transcripts of its conversations in listing order.
class AntigravityProject final : public Agent::ProjectReader {
public:
    explicit AntigravityProject(std::vector<QString> transcriptPaths);

    [[nodiscard]] const std::vector<QString> &transcriptPaths() const { return m_transcriptPaths; }

    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The messages of the transcript at path; fails only when it cannot be read.
    [[nodiscard]] static Agent::MessagesResult readTranscript(const QString &path);

private:
    std::vector<QString> m_transcriptPaths;
};

} // namespace kestrune
