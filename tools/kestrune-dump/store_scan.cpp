#include "store_scan.h"

#include "model/provider_registry.h"

namespace kestrune::dump {

std::vector<ScannedProject> scanStores(const QString &home)
{
    std::vector<ScannedProject> scanned;
    for (const auto kind : Agent::allProviderTypes()) {
        const auto provider = Agent::makeProvider(kind, home);
        if (!provider)
            continue;
        provider->projects([&](Agent::Project project) {
            auto sessions = project.loadSessions();
            scanned.push_back(ScannedProject{kind, std::move(project), std::move(sessions)});
        });
    }
    return scanned;
}

} // namespace kestrune::dump
