/*
 * Spaces out the writes of one snapshot file: save parks the newest list in the locked state and
 * asks the scheduler for a flush unless one is already due, and flush takes that list out and
 * writes it outside the lock.
 */
#include "loading/snapshot_writer.h"

#include "loading/sidebar_snapshot.h"

#include <algorithm>

namespace kestrune {

SnapshotWriter::SnapshotWriter(std::optional<QString> path, Scheduler scheduler, Clock clock)
    : m_path(std::move(path))
    , m_scheduler(std::move(scheduler))
    , m_clock(std::move(clock))
{
}

void SnapshotWriter::save(std::shared_ptr<const std::vector<Agent::Project>> projects)
{
    if (!m_path)
        return;
    const Date now = m_clock();
    const auto [wasScheduled, elapsed] = m_state.withLock([&](State &state) {
        // An older waiting list is dropped: the queued write takes the newest.
        state.pending = std::move(projects);
        return std::pair{std::exchange(state.writeScheduled, true), now.secondsSince(state.lastWrite)};
    });
    if (wasScheduled)
        return;
    // With the last flush 12 s ago the task waits 18 s; before any flush the elapsed time is huge,
    // so the difference is negative and becomes 0.
    m_scheduler(std::max(0.0, kMinimumInterval - elapsed), [this] { flush(); });
}

bool SnapshotWriter::flush()
{
    const Date now = m_clock();
    auto projects = m_state.withLock([&](State &state) {
        state.writeScheduled = false;
        state.lastWrite = now;
        // Emptying the slot keeps a second flush from writing the same list again.
        return std::exchange(state.pending, nullptr);
    });
    if (!projects || !m_path)
        return false;
    return SidebarSnapshot::writeFile(*m_path, SidebarSnapshot::encode(*projects));
}

} // namespace kestrune
