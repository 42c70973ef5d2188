#pragma once

#include "model/agent.h"

#include <QString>

namespace kestrune {

// Finds Qwen Code's chats under "<home>/.qwen/projects": one folder per project, named after its path with
// every "/" written as "-", holding one ".jsonl" file per chat in its "chats" folder. Folders that decode to
// the same path give one project. Thread: any, blocking: never the main thread.
class QwenProjectProvider final : public Agent::ProjectProvider {
public:
    explicit QwenProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

} // namespace kestrune
