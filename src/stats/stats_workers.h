#pragma once

#include <QThreadPool>

#include <functional>

namespace kestrune {

// The threads that read transcripts for the statistics: one per core, so a project's sessions are walked
// side by side. Quitting stops them: tasks not yet begun are dropped, and the call returns once the running
// ones (one session each) have ended. Thread: any.
class StatsWorkers final {
public:
    [[nodiscard]] static StatsWorkers &shared();

    void start(std::function<void()> task);
    // Drops the queued tasks and waits for the running ones. Tasks started afterwards run as usual.
    void stopAndWait();

private:
    StatsWorkers();

    QThreadPool m_pool;
};

} // namespace kestrune
