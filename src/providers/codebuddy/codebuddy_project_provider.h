#pragma once

#include "model/agent.h"

#include <QString>

namespace kestrune {

// Finds CodeBuddy Code's sessions under "<home>/.codebuddy/projects": one folder per project (named after
// its flattened path), one ".jsonl" file per session. A project's path is the absolute working folder its
// first session names near its start, else the decoded folder name; folders naming the same path give one
// project. Thread: any, blocking: never the main thread.
class CodeBuddyProjectProvider final : public Agent::ProjectProvider {
public:
    explicit CodeBuddyProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

} // namespace kestrune
