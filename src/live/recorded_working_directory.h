#pragma once

#include "model/agent.h"

#include <QString>

#include <optional>

namespace kestrune {

// What a Claude Code transcript tells about where its session ran: the working folder it recorded and the
// configuration folder it lies in. Thread: any; reads files, so never the main thread for a large store.
namespace ResumeCommand {

// The first non-empty "cwd" string among the JSON-object lines of the first 256 KiB of a Claude Code
// session's transcript; nothing for other agents, unreadable files and transcripts that record none there.
[[nodiscard]] std::optional<QString> recordedWorkingDirectory(const Agent::Session &session);

// The configuration folder that holds a transcript ("<folder>/projects/<project>/<id>.jsonl", the last
// "projects" component counting) when it is not home's ".claude"; nothing for the default one and for paths
// without a "projects" component.
[[nodiscard]] std::optional<QString> claudeConfigDir(const QString &transcriptPath);
[[nodiscard]] std::optional<QString> claudeConfigDir(const QString &transcriptPath, const QString &home);

} // namespace ResumeCommand
} // namespace kestrune
