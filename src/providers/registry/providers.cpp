#include "providers/registry/providers.h"

#include "model/provider_registry.h"

namespace kestrune {

void installProviders()
{
    Agent::ProviderRegistry registry;
    registry.makeProvider = [](Agent::ProviderType, const QString &) -> std::shared_ptr<Agent::ProjectProvider> {
        return nullptr;
    };
    Agent::installProviderRegistry(std::move(registry));
}

} // namespace kestrune
