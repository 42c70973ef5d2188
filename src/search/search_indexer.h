#pragma once

#include "model/agent.h"

#include <QString>

#include <span>

namespace kestrune {

// Keeps the full-text index of all chats fresh. This holds the calls the sidebar and the quit path make;
// the index itself comes with the search subsystem, so for now every call returns at once and does nothing.
// Thread: any.
namespace SearchIndexer {

// The current project list: record every session, queue the new and changed ones.
void update(std::span<const Agent::Project> projects);
// The changed store paths of "kestrune.sessionsChanged": queue their sessions ahead of other work.
void storesChanged(std::span<const QString> paths);
// Saves the index manifest now when it has unsaved changes; synchronous.
void flush();

} // namespace SearchIndexer
} // namespace kestrune
