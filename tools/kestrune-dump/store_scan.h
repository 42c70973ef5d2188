#pragma once

#include "base/json_writer.h"
#include "model/agent.h"
#include "model/unreadable.h"

#include <QString>

#include <span>
#include <vector>

namespace kestrune::dump {

// One project as its provider found it, with the sessions it lists.
struct ScannedProject {
    Agent::ProviderType kind;
    Agent::Project project;
    std::vector<Agent::Session> sessions;
};

struct StoreScan {
    std::vector<ScannedProject> projects;
    std::vector<Unreadable> unreadable; // what the providers could not read while listing
};

// Every project of every kind that has a provider, in the kinds' order and each provider's order, with its
// sessions loaded. Blocking.
[[nodiscard]] StoreScan scanStores(const QString &home);

// "unreadable": [{"kind", "path", "error"}, ...] as the next member of the object being written.
void writeUnreadable(JsonWriter &writer, std::span<const Unreadable> unreadable);

} // namespace kestrune::dump
