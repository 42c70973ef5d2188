#pragma once

#include "base/date.h"
#include "base/guarded.h"
#include "model/agent.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Coalesces the saves of one snapshot file: the newest list wins, and writes begin at least 30 s apart
// (the first at once). The process's writer sits behind SidebarSnapshot::save and flush.
// Thread: any (internally locked; the lock is never held while encoding or writing).
class SnapshotWriter final {
public:
    static constexpr double kMinimumInterval = 30;

    // Runs the task after the delay in seconds (0: as soon as possible), off the caller's thread.
    using Scheduler = std::function<void(double delaySeconds, std::function<void()> task)>;
    using Clock = std::function<Date()>;

    // path none: saves record nothing and flushes write nothing. The scheduled tasks call flush() on this
    // writer, so it must outlive them.
    SnapshotWriter(std::optional<QString> path, Scheduler scheduler, Clock clock = &Date::now);

    // The list is kept as it is, shared: never copied.
    void save(std::shared_ptr<const std::vector<Agent::Project>> projects);
    // Takes the waiting list and writes it now, on the calling thread. True when a list was written.
    bool flush();

private:
    struct State {
        std::shared_ptr<const std::vector<Agent::Project>> pending;
        bool writeScheduled = false;
        Date lastWrite = Date::distantPast(); // when the last flush began
    };

    const std::optional<QString> m_path;
    const Scheduler m_scheduler;
    const Clock m_clock;
    Guarded<State> m_state;
};

} // namespace kestrune
