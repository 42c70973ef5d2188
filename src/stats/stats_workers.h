#pragma once

#include <QThreadPool>

#include <functional>

namespace kestrune {

// The threads that read transcripts for the statistics: one per core, so a project's sessions are walked
// side by side. Quitting stops them (BackgroundWork): tasks not yet begun are dropped, and the quit waits for
// the running ones (one session each). Thread: any.
class StatsWorkers final {
public:
    [[nodiscard]] static StatsWorkers &shared();

    void start(std::function<void()> task);

private:
    StatsWorkers();

    QThreadPool m_pool;
};

} // namespace kestrune
