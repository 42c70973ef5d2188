#pragma once

#include "base/background_work.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace kestrune::bench {

// Runs the benchmarks the command line names, inside the application object the caller's main made; then stops
// and waits for the background work they started (scans, queues, the indexer), so that none of it outlives that
// object. The exit status: 0, or 1 when some work did not end in time.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return BackgroundWork::shared().stopAll(std::chrono::seconds(10)).isEmpty() ? 0 : 1;
}

} // namespace kestrune::bench
