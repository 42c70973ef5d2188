#pragma once

#include "model/agent.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrune::Agent {

// The services that only the providers library can give: it installs them at start-up, so that this
// library, which it builds on, need not know it. Tests install fakes. An empty slot falls back as the
// functions below say.
struct ProviderRegistry {
    // A new provider of the kind reading the store under home; null for kinds without one.
    std::function<std::shared_ptr<ProjectProvider>(ProviderType type, const QString &home)> makeProvider;
    // The session's messages read by its kind's own transcript reader, with that reader's ids.
    std::function<MessagesResult(const Session &session, const Project &project)> loadMessages;
    // The whole transcript of a session whose file is read incrementally (committed messages, then the
    // provisional ones of an unfinished last line); nothing for every other session.
    std::function<std::optional<MessagesResult>(const Session &session, const Project &project)> readWholeTail;
};

// Replaces the installed registry. Calls already running finish with the one they started with.
// Thread: any; install before the first provider is made.
void installProviderRegistry(ProviderRegistry registry);

// A new provider of the kind for the home folder; null for the kinds without one (Openinterpreter, Unknown)
// and while no registry is installed. Never fails. Thread: any.
[[nodiscard]] std::shared_ptr<ProjectProvider> makeProvider(ProviderType type, const QString &home);

// The session's messages in transcript order with the reader's own ids; without an installed reader, the
// project's. Blocking: never the main thread.
[[nodiscard]] MessagesResult loadMessages(const Session &session, const Project &project);

// The session's whole transcript: an incremental reader's when the kind has one, else loadMessages with the
// ids renumbered "<kind>#0", "<kind>#1", ... except for the kinds whose stores give lasting ids of their
// own. Blocking: never the main thread.
[[nodiscard]] MessagesResult loadTranscript(const Session &session, const Project &project);

} // namespace kestrune::Agent
