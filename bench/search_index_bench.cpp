// The search index over 1 GB of synthetic transcripts (800 MB of Claude Code, 200 MB of Codex): building it on
// every core and through the indexer's two slots, the size it takes on disk, getting every session's text to
// scan, scanning it for a word found nowhere, and the upkeep of a transcript after a 1 KiB append.

#include "base/pool_task.h"
#include "model/byte_search.h"
#include "search/content_search_index.h"
#include "search/search_indexer.h"
#include "search_corpus.h"
#include "store_benchmarks.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace kestrune {
namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

qint64 bytesOfPairs(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

// The index the builders made, kept for the lookups.
std::shared_ptr<ContentSearchIndex> &builtIndex()
{
    static std::shared_ptr<ContentSearchIndex> index;
    return index;
}

void buildAllCores(benchmark::State &state)
{
    const auto &input = bench::searchCorpus();
    const QString folder = input.folder.filePath(QStringLiteral("index-all-cores"));
    qint64 textBytes = 0;
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        builtIndex() = nullptr;
        builtIndex() = bench::buildSearchIndex(input, folder, int(state.range(0)));
    }
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    // Every thread's processor time: how much of the build is the kernel's (page faults, memory maps).
    state.counters["userSeconds"] = seconds(after.ru_utime) - seconds(before.ru_utime);
    state.counters["systemSeconds"] = seconds(after.ru_stime) - seconds(before.ru_stime);
    for (const auto &record : builtIndex()->manifest().records)
        textBytes += record.textLength;
    const qint64 onDisk = bytesOfPairs(folder);
    state.SetBytesProcessed(input.bytes * state.iterations());
    state.counters["sessions"] = double(input.sessions.size());
    state.counters["threads"] = double(state.range(0));
    state.counters["textMB"] = double(textBytes) / kMegabyte;
    state.counters["diskMB"] = double(onDisk) / kMegabyte;
    state.counters["diskPerText"] = double(onDisk) / double(textBytes);
}
// Two threads first, as a reference for what every core adds.
BENCHMARK(buildAllCores)->Arg(2)->Arg(4)->Arg(QThread::idealThreadCount())->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The process's indexer as the application runs it, two builds at a time at low priority, with its progress.
void indexerTwoSlots(benchmark::State &state)
{
    const auto &input = bench::searchCorpus();
    const QString folder = input.folder.filePath(QStringLiteral("index-indexer"));
    qputenv("KESTRUNE_INDEX_DIR", QFile::encodeName(folder));
    const auto total = qsizetype(input.sessions.size());
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        SearchIndexer::update(input.projects);
        qsizetype done = 0;
        qint64 lastReport = 0;
        while (done < total) {
            QThread::msleep(50);
            done = ContentSearchIndex::shared().manifest().records.size();
            if (clock.elapsed() - lastReport >= 2000 || done == total) {
                lastReport = clock.elapsed();
                std::fprintf(stderr, "indexer: %lld of %lld sessions after %.1f s\n", qint64(done), qint64(total),
                             double(lastReport) / 1000);
            }
        }
    }
    state.SetBytesProcessed(input.bytes * state.iterations());
    state.counters["sessions"] = double(total);
}
BENCHMARK(indexerTwoSlots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What a search asks first: the mapped text of every candidate session (all of them cached by the builds).
void lookupCandidates(benchmark::State &state)
{
    const auto &input = bench::searchCorpus();
    ContentSearchIndex &index = *builtIndex();
    qint64 found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto &listed : input.sessions)
            found += index.entry(listed.session) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["sessions"] = double(found);
}
BENCHMARK(lookupCandidates)->Unit(benchmark::kMillisecond);

// A word found nowhere: every lowered text scanned once, on one thread or on all cores.
void scanForAbsentWord(benchmark::State &state)
{
    const auto &input = bench::searchCorpus();
    ContentSearchIndex &index = *builtIndex();
    std::vector<ContentSearchIndex::Entry> entries;
    qint64 bytes = 0;
    for (const auto &listed : input.sessions) {
        if (auto entry = index.entry(listed.session)) {
            bytes += entry->lowered.size();
            entries.push_back(std::move(*entry));
        }
    }
    const QByteArray needle = ContentSearchIndex::foldedQuery(QStringLiteral("zqxwvjk"));
    const int threads = int(state.range(0));
    for (auto _ : state) {
        std::atomic<size_t> next = 0;
        std::atomic<int> hits = 0;
        const auto scan = [&] {
            for (size_t at = next++; at < entries.size(); at = next++)
                hits += rangeOfBytes(entries[at].lowered.view(), needle) ? 1 : 0;
        };
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        for (int thread = 0; thread < threads; ++thread)
            startTask(pool, scan);
        waitForTasks(pool);
        if (hits > 0)
            state.SkipWithError("the absent word was found");
    }
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["textMB"] = double(bytes) / kMegabyte;
}
BENCHMARK(scanForAbsentWord)->Arg(1)->Arg(QThread::idealThreadCount())->Unit(benchmark::kMillisecond)->UseRealTime();

// 1 KiB appended to a transcript of the given size: the build reads and appends only the new bytes.
void upkeepAfterAppend(benchmark::State &state)
{
    const bool codex = state.range(0) == 1;
    const qint64 size = state.range(1) * 1024 * 1024;
    const auto kind = codex ? Agent::ProviderType::Openai : Agent::ProviderType::Claude;
    QByteArray content = codex ? bench::codexRollout(3, "/home/dev/src/app", size) : bench::claudeTranscript(3, size);
    const bench::TranscriptFile file(codex ? QStringLiteral("rollout-2025-01-01T00-00-00-0195a1b2-0000-7000-8000-000000000001.jsonl")
                                           : QStringLiteral("5e55a0a1-0000-4000-8000-0000000000aa.jsonl"),
                                     std::move(content), 0, kind, QStringLiteral("-bench"));
    bench::ScratchFolder folder;
    const auto index = ContentSearchIndex::create(folder.filePath(QStringLiteral("index")));
    const auto session = file.session();
    const auto project = file.project();
    if (index->index(session, project).kind != ContentSearchIndex::IndexOutcome::Kind::Indexed)
        state.SkipWithError("the first build failed");
    const QByteArray text(900, 'w');
    const QByteArray line = codex
        ? R"({"timestamp":"2025-01-01T10:00:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" + text + "\"}]}}\n"
        : R"({"type":"user","message":{"role":"user","content":")" + text + R"("},"uuid":"00000000-0000-4000-8000-00000000beef","timestamp":"2025-01-01T10:00:00Z"})" "\n";
    qint64 before = index->manifest().records.begin()->textLength;
    for (auto _ : state) {
        state.PauseTiming();
        bench::appendFile(file.path, line);
        state.ResumeTiming();
        if (index->index(session, project).kind != ContentSearchIndex::IndexOutcome::Kind::Indexed)
            state.SkipWithError("an upkeep build failed");
    }
    const qint64 after = index->manifest().records.begin()->textLength;
    if (after - before != state.iterations() * (text.size() + 1))
        state.SkipWithError("the appended text was not indexed exactly once");
    state.SetBytesProcessed(state.iterations() * line.size());
    state.counters["transcriptMB"] = double(size) / kMegabyte;
}
BENCHMARK(upkeepAfterAppend)
    ->ArgNames({"codex", "MB"})
    ->Args({0, 1})
    ->Args({0, 64})
    ->Args({1, 1})
    ->Args({1, 64})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
