// The project statistics over a large project: 1,000 Claude Code sessions, about 1 GB of transcripts. The first
// open reads every transcript (a few side by side, merged newest first); a second open of the same project is served
// from the session statistics cache. Reports when the first figures (the newest session merged) and the final
// figures arrived, the first open's peak memory, and beside it the time of loading every transcript whole on
// one thread (what "kestrune-dump --load-all" does), which the first open should stay within 1.5 times of.
#include "process_status.h"
#include "store_benchmarks.h"
#include "synthetic_store.h"

#include "providers/claude/claude_project_provider.h"
#include "stats/project_stats_load.h"
#include "stats/session_stats_cache.h"
#include "stats/session_transcript.h"
#include "stats/stats_workers.h"
#include "model/provider_registry.h"
#include "bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace kestrune {
namespace {

// One project of 1,000 sessions, about 1 GB in all.
const bench::GeneratedStore &largeProject()
{
    static const bench::GeneratedStore instance([](const QString &home) {
        bench::ClaudeStoreShape shape;
        shape.projects = 1;
        shape.sessionsPerProject = 1000;
        shape.sessionBytes = 720 * 1024;
        shape.history = false;
        return bench::writeClaudeStore(home, shape);
    });
    return instance;
}

Agent::Project loadedProject()
{
    const auto &store = largeProject().store;
    Agent::Project project = makeClaudeProject(store.projectFolders.front().section(u'/', -1), store.projectPaths.front(),
                                               store.projectFolders.front(), {}, false);
    project.sessions = project.loadSessions();
    project.sessionsLoaded = true;
    return project;
}

struct Timing {
    double firstMs = -1; // the first render with a session merged
    double allMs = -1;   // the final render
    qint64 tokens = 0;
};

// The process's peak resident memory since the last reset, in megabytes (Linux: VmHWM).
double peakMegabytes()
{
    return processStatusMegabytes("VmHWM");
}

// Starts a new peak at the current resident size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

Timing openOnce(const Agent::Project &project)
{
    Timing timing;
    QElapsedTimer clock;
    QEventLoop loop;
    ProjectStatsLoad load([&](const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total) {
        if (loaded > 0 && timing.firstMs < 0)
            timing.firstMs = double(clock.nsecsElapsed()) / 1e6;
        if (loaded == total) {
            timing.allMs = double(clock.nsecsElapsed()) / 1e6;
            timing.tokens = summary.totalTokens();
        }
    });
    QObject::connect(&load, &ProjectStatsLoad::finished, &loop, &QEventLoop::quit);
    clock.start();
    load.start(project);
    if (load.isRunning())
        loop.exec();
    return timing;
}

void reportTiming(benchmark::State &state, const Timing &timing, qint64 sessions)
{
    state.counters["first_figures_ms"] = timing.firstMs;
    state.counters["all_figures_ms"] = timing.allMs;
    state.counters["sessions"] = double(sessions);
    state.counters["threads"] = StatsWorkers::shared().threadCount();
    if (timing.tokens <= 0)
        state.SkipWithError("no tokens counted");
}

// Runs first among the project benchmarks: the cache is empty.
void BM_ProjectStatsFirstOpen(benchmark::State &state)
{
    const Agent::Project project = loadedProject();
    Timing timing;
    resetPeak();
    const double before = peakMegabytes();
    for (auto _ : state)
        timing = openOnce(project);
    reportTiming(state, timing, qint64(project.sessions.size()));
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["peak_growth_MB"] = peakMegabytes() - before;
    state.counters["MB"] = double(largeProject().store.bytes) / 1e6;
    state.counters["MB/s"] = double(largeProject().store.bytes) / 1e6 / (timing.allMs / 1e3);
}
BENCHMARK(BM_ProjectStatsFirstOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectStatsSecondOpen(benchmark::State &state)
{
    const Agent::Project project = loadedProject();
    Timing timing;
    for (auto _ : state)
        timing = openOnce(project);
    reportTiming(state, timing, qint64(project.sessions.size()));
}
BENCHMARK(BM_ProjectStatsSecondOpen)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One session's walk on one thread: read, decode, count.
void BM_SessionStatsCompute(benchmark::State &state)
{
    const Agent::Project project = loadedProject();
    const Agent::Session &session = project.sessions.front();
    const qint64 bytes = QFileInfo(session.filePath()).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(SessionStatsCache::compute(session, project));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SessionStatsCompute)->Unit(benchmark::kMillisecond);

// The yardstick: every transcript loaded whole, one after another, as "kestrune-dump --load-all" does.
void BM_LoadEveryTranscriptWhole(benchmark::State &state)
{
    const Agent::Project project = loadedProject();
    qint64 messages = 0;
    for (auto _ : state) {
        for (const Agent::Session &session : project.sessions) {
            if (auto loaded = Agent::loadTranscript(session, project))
                messages += qint64(loaded->size());
        }
    }
    state.counters["messages"] = double(messages);
    state.SetBytesProcessed(state.iterations() * largeProject().store.bytes);
}
BENCHMARK(BM_LoadEveryTranscriptWhole)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
