// Codex store on the hot paths: listing every project and session, loading a large rollout whole, its usage,
// and the refresh of an open chat after the agent appended a turn.
#include "store_benchmarks.h"
#include "synthetic_store.h"

#include "providers/codex/codex_transcript_parser.h"
#include "providers/registry/providers.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace kestrune {
namespace {

constexpr qint64 kLargeRolloutBytes = 50LL * 1000 * 1000;
constexpr auto kCodex = Agent::ProviderType::Openai;

// 10 working folders of 30 rollouts each, in date folders as the agent keeps them.
const bench::GeneratedStore &listingStore()
{
    static const bench::GeneratedStore instance(
        [](const QString &home) { return bench::writeCodexStore(home, bench::CodexStoreShape{}); });
    return instance;
}

// The working-folder, title and first-prompt caches are keyed by path and never emptied, so a cold listing
// gets a home of its own each time, of hard links to the same rollouts: our work is measured, not the disk.
void linkFreshHome(const bench::SyntheticStore &store, const QString &home)
{
    for (const QString &file : store.sessionFiles)
        bench::linkFile(file, home + file.mid(store.home.size()));
}

void BM_CodexListAllCold(benchmark::State &state)
{
    auto &listing = listingStore();
    const auto listed = bench::listCold(state, kCodex, listing.folder.path(), [&](const QString &home, int) {
        linkFreshHome(listing.store, home);
    });
    if (listed.sessions != listing.store.sessionFiles.size() || listed.projects != listing.store.projectPaths.size())
        state.SkipWithError("not every session was listed in its project");
}
BENCHMARK(BM_CodexListAllCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sidebar refresh with nothing changed: folders and titles come from the stamp caches.
void BM_CodexListAllWarm(benchmark::State &state)
{
    auto &listing = listingStore();
    if (bench::listWarm(state, kCodex, listing.store.home).sessions != listing.store.sessionFiles.size())
        state.SkipWithError("not every session was listed");
}
BENCHMARK(BM_CodexListAllWarm)->Unit(benchmark::kMillisecond);

// One rollout of 50 MB.
const bench::TranscriptFile &largeRollout()
{
    static const bench::TranscriptFile file = [] {
        qint64 messages = 0;
        QByteArray bytes = bench::codexRollout(7, "/home/dev/src/bench", kLargeRolloutBytes, &messages);
        return bench::TranscriptFile(QStringLiteral("rollout-large.jsonl"), std::move(bytes), messages, kCodex,
                                     QStringLiteral("/bench"));
    }();
    return file;
}

// The whole-transcript load: file read, lines, decoding, numbering.
void BM_CodexLoadWholeRollout(benchmark::State &state)
{
    bench::loadWhole(state, largeRollout());
}
BENCHMARK(BM_CodexLoadWholeRollout)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statistics' read of a whole rollout already in memory: the prefilter passes over most lines.
void BM_CodexUsage(benchmark::State &state)
{
    const auto &large = largeRollout();
    size_t entries = 0;
    for (auto _ : state) {
        const auto usage = CodexRollout::usage(large.bytes);
        entries = usage.size();
        benchmark::DoNotOptimize(usage.data());
    }
    if (entries == 0)
        state.SkipWithError("no usage found");
    state.SetBytesProcessed(state.iterations() * large.bytes.size());
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_CodexUsage)->Unit(benchmark::kMillisecond);

// The refresh of an open chat after the agent appended one turn: only the new lines are read and parsed.
void BM_CodexTailAfterTurn(benchmark::State &state)
{
    bench::CodexRolloutWriter writer(99, "/home/dev/src/bench");
    QByteArray turn;
    while (writer.messages() == 0 || turn.size() > 64 * 1024) { // one ordinary turn, not a huge one
        turn.clear();
        writer.appendTurn(turn);
    }
    bench::tailAfterAppend(state, largeRollout(), turn);
    state.counters["turnBytes"] = double(turn.size());
}
BENCHMARK(BM_CodexTailAfterTurn)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
