#pragma once

#include "model/agent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// The reader of a project restored from the sidebar snapshot: its sessions are those stored, and a
// session's messages come from the real project of the same folder once the loader has published one.
// Immutable, shared by every restored project. Thread: any; loadMessages blocks, never the main thread.
class CachedProjectReader final : public Agent::ProjectReader {
public:
    // The loader's published list (never null).
    using Lookup = std::function<std::shared_ptr<const std::vector<Agent::Project>>()>;

    struct Timing {
        std::chrono::milliseconds poll{200};
        std::chrono::milliseconds timeout{60'000};
    };

    explicit CachedProjectReader(Lookup published);
    CachedProjectReader(Lookup published, Timing timing);

    // The stored sessions; touches no file.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // Waits, polling the published list, until a real project with this project's path appears and forwards
    // the request to it; a missing-file error once the timeout has passed.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // Whether the project was restored from the snapshot rather than found by a provider.
    [[nodiscard]] static bool isCached(const Agent::Project &project);
    // The list that DataLoader::shared() has published.
    [[nodiscard]] static Lookup sharedLoaderProjects();

private:
    Lookup m_published;
    Timing m_timing;
};

} // namespace kestrune
