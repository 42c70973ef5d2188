/*
 * Asks the provider of each kind for its projects, loads their sessions on the spot and collects
 * what could not be read along the way.
 */
#include "store_scan.h"

#include "base/json.h"
#include "model/provider_registry.h"

namespace kestrune::dump {

StoreScan scanStores(const QString &home)
{
    StoreScan scanned;
    UnreadableLog reports;
    for (const auto kind : Agent::allProviderTypes()) {
        const auto provider = Agent::makeProvider(kind, home);
        if (!provider)
            continue;
        const UnreadableLog::Scope scope(reports, kind);
        const json::LoadScope load;
        provider->projects([&](Agent::Project project) {
            // Loaded before the project is moved from, and inside the callback, so that the log
            // scope of this kind is still open.
            auto sessions = project.loadSessions();
            scanned.projects.push_back(ScannedProject{kind, std::move(project), std::move(sessions)});
        });
    }
    // Taken after the loop, when the scopes of all kinds have closed.
    scanned.unreadable = reports.take();
    return scanned;
}

void writeUnreadable(JsonWriter &writer, std::span<const Unreadable> unreadable)
{
    writer.key("unreadable").beginArray();
    for (const Unreadable &report : unreadable) {
        writer.beginObject();
        writer.key("kind").value(Agent::rawValue(report.kind));
        writer.key("path").value(report.path);
        writer.key("error").value(report.error);
        writer.endObject();
    }
    writer.endArray();
}

} // namespace kestrune::dump
