#pragma once

namespace kestrune {

// Installs the agent providers and transcript readers of this library as the process's provider registry.
// Call once at start-up, before the first provider is made. Thread: any.
void installProviders();

} // namespace kestrune
