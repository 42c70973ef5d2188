// The global search run over the 1 GB index of the search benchmarks: how soon the first hit of a word that only
// the chats' text holds is delivered after the query changed (the run's 60 ms pause included), how fast a word
// found nowhere is scanned in every candidate's text on all cores, and that a run replaced by a newer query
// delivers nothing more.

#include "search/global_search.h"
#include "search_corpus.h"
#include "bench_main.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;

struct Prepared {
    std::shared_ptr<ContentSearchIndex> index;
    std::vector<GlobalSearch::Candidate> candidates;
    std::vector<QByteArray> blobs;
    qint64 textBytes = 0;
};

const Prepared &prepared()
{
    static const Prepared *const made = [] {
        auto *prepared = new Prepared;
        const auto &corpus = bench::searchCorpus();
        prepared->index = bench::buildSearchIndex(corpus, corpus.folder.filePath(QStringLiteral("index")),
                                                  QThread::idealThreadCount());
        prepared->candidates = GlobalSearch::gatherSessionPairs(corpus.projects);
        prepared->blobs = GlobalSearch::metadataBlobs(prepared->candidates);
        for (const auto &record : prepared->index->manifest().records)
            prepared->textBytes += record.textLength;
        return prepared;
    }();
    return *made;
}

GlobalSearch::Sink quietSink()
{
    GlobalSearch::Sink sink;
    sink.isCurrent = [] { return true; };
    sink.listing = [](std::vector<GlobalSearch::Candidate>) {};
    sink.metadata = [](std::vector<GlobalSearch::Candidate>) {};
    sink.content = [](std::vector<GlobalSearch::ContentMatch>) {};
    sink.finished = [](qsizetype, qsizetype) {};
    return sink;
}

// From the query to the first delivery that holds a hit.
void firstHit(benchmark::State &state)
{
    const Prepared &input = prepared();
    // A word of the synthetic tool output that no prompt or project path holds: its first hit comes from the text.
    const auto query = GlobalSearch::parseQuery(QStringLiteral("quickly"));
    int fromText = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::atomic<bool> shown = false;
        std::optional<Clock::time_point> first;
        auto sink = quietSink();
        sink.isCurrent = [&] { return !shown; }; // the user goes on once the first hit shows
        sink.metadata = [&](std::vector<GlobalSearch::Candidate> hits) {
            if (!hits.empty()) {
                first = Clock::now();
                shown = true;
            }
        };
        sink.content = [&](std::vector<GlobalSearch::ContentMatch>) {
            first = Clock::now();
            shown = true;
            ++fromText;
        };
        GlobalSearch::run(input.candidates, input.blobs, query, *input.index, sink, {});
        if (!first) {
            state.SkipWithError("the word was found nowhere");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first - start).count());
    }
    state.counters["candidates"] = double(input.candidates.size());
    // How many first hits came from the text pass, after the pause, rather than from the metadata.
    state.counters["fromText"] = fromText;
}
BENCHMARK(firstHit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A word found nowhere: the whole content pass over every candidate's text (the pause left out).
void absentWord(benchmark::State &state)
{
    const Prepared &input = prepared();
    const auto query = GlobalSearch::parseQuery(QStringLiteral("zqxwvjk"));
    GlobalSearch::RunOptions options;
    options.pause = {};
    qsizetype searched = 0;
    int found = 0;
    for (auto _ : state) {
        auto sink = quietSink();
        sink.content = [&](std::vector<GlobalSearch::ContentMatch>) { ++found; };
        sink.finished = [&](qsizetype, qsizetype total) { searched = total; };
        GlobalSearch::run(input.candidates, input.blobs, query, *input.index, sink, options);
    }
    if (found > 0)
        state.SkipWithError("the absent word was found");
    state.SetBytesProcessed(input.textBytes * state.iterations());
    state.counters["searched"] = double(searched);
    state.counters["textMB"] = double(input.textBytes) / (1024.0 * 1024.0);
}
BENCHMARK(absentWord)->Unit(benchmark::kMillisecond)->UseRealTime();

// A run replaced right after its metadata hits: nothing of its content pass arrives.
void staleRun(benchmark::State &state)
{
    const Prepared &input = prepared();
    const auto query = GlobalSearch::parseQuery(QStringLiteral("quickly"));
    int late = 0;
    for (auto _ : state) {
        std::atomic<bool> replaced = false;
        auto sink = quietSink();
        sink.isCurrent = [&] { return !replaced; };
        sink.metadata = [&](std::vector<GlobalSearch::Candidate>) { replaced = true; };
        sink.content = [&](std::vector<GlobalSearch::ContentMatch>) { ++late; };
        sink.finished = [&](qsizetype, qsizetype) { ++late; };
        GlobalSearch::run(input.candidates, input.blobs, query, *input.index, sink, {});
    }
    if (late > 0)
        state.SkipWithError("a replaced run delivered");
    state.counters["lateDeliveries"] = late;
}
BENCHMARK(staleRun)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
