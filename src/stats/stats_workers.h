#pragma once

#include <QThreadPool>

#include <functional>

namespace kestrune {

// The threads that read transcripts for the statistics: a project's sessions are walked a few side by side.
// Quitting stops them (BackgroundWork): tasks not yet begun are dropped, and the quit waits for the running
// ones (one session each). Thread: any.
class StatsWorkers final {
public:
    // Each walk holds its largest piece, line or whole chat and the parser's room for it, and its thread's
    // allocator arena keeps that high-water mark after it: every walk side by side adds one more such peak. One
    // per core (eight) took a home's statistics to twice the memory and no sooner; three walk it as fast as one
    // thread loads its transcripts whole.
    static constexpr int kMaxThreads = 3;

    [[nodiscard]] static StatsWorkers &shared();

    void start(std::function<void()> task);
    // How many sessions are walked side by side.
    [[nodiscard]] int threadCount() const { return m_pool.maxThreadCount(); }

private:
    StatsWorkers();

    QThreadPool m_pool;
};

} // namespace kestrune
