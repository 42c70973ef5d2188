// A home of 40,000 short Claude Code sessions: the search index built over all of them through the indexer's two
// slots, a search that scans every session's text, and what the process holds afterwards: resident memory and
// memory maps. The kernel allows a process about 65,000 maps (vm.max_map_count); past that, threads cannot start.

#include "base/pool_task.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"
#include "search/content_search_index.h"
#include "search/global_search.h"
#include "search/shared_bytes.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "process_status.h"
#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace kestrune {
namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

// The kernel lists one mapping per line in this file, so the newline count is the number of maps;
// a failed open gives 0.
qint64 mapCount()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().count('\n') : 0;
}

struct LargeHome {
    bench::ScratchFolder folder;
    std::vector<GlobalSearch::Candidate> candidates;
    qint64 bytes = 0;
};

// A short chat: four prompts and answers, as many users' sessions are.
QByteArray shortTranscript(bench::Random &random, const QByteArray &id, int project)
{
    QByteArray bytes;
    for (int turn = 0; turn < 4; ++turn) {
        for (const char *role : {"user", "assistant"}) {
            // Four turns of two roles give eight lines, each a JSON object ended by a newline. The
            // newline stands in an ordinary literal because a raw string would keep the backslash
            // and the n as two characters.
            bytes += R"({"type":")" + QByteArray(role) + R"(","message":{"role":")" + role + R"(","content":"turn )"
                     + QByteArray::number(turn) + " of a short chat about project " + QByteArray::number(project)
                     + R"(: parse the configuration, then fix the failing test"},"uuid":")" + random.uuid()
                     + R"(","sessionId":")" + id + R"(","cwd":"/home/dev/src/project-)" + QByteArray::number(project)
                     + R"(","timestamp":"2025-01-01T10:00:00Z"})" "\n";
        }
    }
    return bytes;
}

const LargeHome &largeHome()
{
    static LargeHome home; // its folder goes when the process ends
    // The initialiser of a static runs once, so the first caller pays for writing the home and
    // later calls return the same one. The lambda can use home without a capture because that is
    // static too.
    static const bool made = [] {
        const QString path = home.folder.filePath(QStringLiteral("home"));
        QElapsedTimer clock;
        clock.start();
        bench::Random random(40000);
        // 40 projects of 1,000 sessions make the 40,000.
        for (int project = 0; project < 40; ++project) {
            // The folder name is the transcripts' cwd with each slash turned into a dash:
            // /home/dev/src/project-7 lies in -home-dev-src-project-7.
            const QString folder = path + QStringLiteral("/.claude/projects/-home-dev-src-project-%1").arg(project);
            for (int session = 0; session < 1000; ++session) {
                const QByteArray id = random.uuid();
                const QByteArray bytes = shortTranscript(random, id, project);
                bench::writeFile(folder + u'/' + QString::fromLatin1(id) + QStringLiteral(".jsonl"), bytes);
                home.bytes += bytes.size();
            }
        }
        installProviders();
        std::vector<Agent::Project> projects;
        Agent::makeProvider(Agent::ProviderType::Claude, path)->projects([&](Agent::Project project) {
            project.sessions = project.loadSessions();
            project.sessionsLoaded = true;
            projects.push_back(std::move(project));
        });
        home.candidates = GlobalSearch::gatherSessionPairs(projects);
        std::fprintf(stderr, "home: %zu sessions, %.0f MB written in %.1f s\n", home.candidates.size(),
                     double(home.bytes) / kMegabyte, double(clock.elapsed()) / 1000);
        return true;
    }();
    (void)made;
    return home;
}

// Returned by reference so that buildIndex can replace the index and searchEverySession can use it
// later. Both call largeHome() first, so at exit this static is destroyed before the home and its
// folder, which holds the index.
std::shared_ptr<ContentSearchIndex> &builtIndex()
{
    static std::shared_ptr<ContentSearchIndex> index;
    return index;
}

// VmHWM is the peak over the whole life of the process, so the search's figure also covers the
// writing of the home and the build before it.
void setProcessCounters(benchmark::State &state)
{
    state.counters["residentMB"] = processStatusMegabytes("VmRSS");
    state.counters["peakResidentMB"] = processStatusMegabytes("VmHWM");
    state.counters["maps"] = double(mapCount());
    state.counters["indexMaps"] = double(SharedBytes::liveMappings());
}

// Every session built into a new index, two at a time as the application's indexer builds.
void buildIndex(benchmark::State &state)
{
    // Fetched before the loop, so writing the home is not timed.
    const LargeHome &home = largeHome();
    const QString folder = home.folder.filePath(QStringLiteral("index"));
    std::atomic<int> failed = 0;
    for (auto _ : state) {
        // The old index is let go before its folder is removed and a new one is created there.
        builtIndex() = nullptr;
        QDir(folder).removeRecursively();
        builtIndex() = ContentSearchIndex::create(folder);
        QThreadPool pool;
        pool.setMaxThreadCount(2);
        for (const auto &candidate : home.candidates) {
            // The task outlives this turn of the loop, but candidate refers to an element of the
            // static home, which stays in place. The counter is atomic because two threads may
            // raise it.
            startTask(pool, [&] {
                if (builtIndex()->index(candidate.session, *candidate.project).kind
                    != ContentSearchIndex::IndexOutcome::Kind::Indexed)
                    ++failed;
            });
        }
        // The manifest is saved only after the last build has ended.
        waitForTasks(pool);
        builtIndex()->saveManifest();
    }
    if (failed > 0)
        state.SkipWithError("some builds failed");
    state.counters["sessions"] = double(home.candidates.size());
    state.SetBytesProcessed(home.bytes * state.iterations());
    setProcessCounters(state);
}
// Real time is used because the work runs on pool threads, which the main thread's processor time
// leaves out. Benchmarks run in the order they are registered, so this one has to stay above the
// search.
BENCHMARK(buildIndex)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The global search for a word in no session: the metadata pass, then every session's text scanned.
void searchEverySession(benchmark::State &state)
{
    const LargeHome &home = largeHome();
    // A filter can leave buildIndex out, and the index is then null. After SkipWithError the loop
    // body does not run, so the null pointer is not dereferenced there.
    if (!builtIndex())
        state.SkipWithError("no index: run buildIndex first");
    const auto blobs = GlobalSearch::metadataBlobs(home.candidates);
    const auto query = GlobalSearch::parseQuery(QStringLiteral("zqxwvjk"));
    qsizetype scanned = 0;
    for (auto _ : state) {
        GlobalSearch::Sink sink;
        sink.isCurrent = [] { return true; };
        sink.listing = [](std::vector<GlobalSearch::Candidate>) {};
        sink.metadata = [](std::vector<GlobalSearch::Candidate>) {};
        sink.content = [](std::vector<GlobalSearch::ContentMatch>) {};
        // With 40,000 sessions in total and 0 unindexed, scanned is 40,000; a lower figure shows
        // that some sessions had no index to scan.
        sink.finished = [&](qsizetype unindexed, qsizetype total) { scanned = total - unindexed; };
        GlobalSearch::RunOptions options;
        options.pause = {};
        GlobalSearch::run(home.candidates, blobs, query, *builtIndex(), sink, options);
    }
    state.counters["scanned"] = double(scanned);
    setProcessCounters(state);
}
BENCHMARK(searchEverySession)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
