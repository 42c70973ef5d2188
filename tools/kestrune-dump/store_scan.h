#pragma once

#include "model/agent.h"

#include <QString>

#include <vector>

namespace kestrune::dump {

// One project as its provider found it, with the sessions it lists.
struct ScannedProject {
    Agent::ProviderType kind;
    Agent::Project project;
    std::vector<Agent::Session> sessions;
};

// Every project of every kind that has a provider, in the kinds' order and each provider's order, with its
// sessions loaded. Blocking.
[[nodiscard]] std::vector<ScannedProject> scanStores(const QString &home);

} // namespace kestrune::dump
