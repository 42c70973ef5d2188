#pragma once

#include "live/session_activity.h"
#include "model/agent.h"

#include <optional>
#include <span>
#include <utility>

namespace kestrune {

// The loaded session a live entry stands for, with its project: the first with the same kind and id in
// list order; else, for Claude Code with a known configuration folder, the transcript at
// "<config>/projects/<folded working folder>/<id>.jsonl" when it exists, in a project made for it.
[[nodiscard]] std::optional<std::pair<Agent::Session, Agent::Project>>
resolveLiveSession(const SessionActivity::Live &live, std::span<const Agent::Project> projects);

// A working folder as Claude Code names its project folder: every character that is not an ASCII letter
// or digit becomes one "-" ("/work/my app.2026" → "-work-my-app-2026").
[[nodiscard]] QString foldedWorkingFolder(const QString &cwd);

} // namespace kestrune
