// One full load through the project loader over a synthetic home: every provider of the registry, the prompt
// history list, the concurrent scan and the final list. Reports when the first update came, when the first
// provider finished its scan and when the final list arrived.
#include "store_benchmarks.h"
#include "synthetic_store.h"

#include "loading/data_loader.h"
#include "loading/update_stream.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace kestrune {
namespace {

// 20 projects of 25 sessions of about 256 KiB each (~125 MB), with the prompt history.
const bench::GeneratedStore &loaderStore()
{
    static const bench::GeneratedStore instance(
        [](const QString &home) { return bench::writeClaudeStore(home, bench::ClaudeStoreShape{}); });
    return instance;
}

// The providers keep process-wide caches keyed by path, so a first load gets a home of its own: the same
// folder names under a new home, holding hard links to the same transcripts and a copy of the history.
QString freshHome(const bench::SyntheticStore &store, const QString &home)
{
    for (const QString &file : store.sessionFiles)
        bench::linkFile(file, home + file.mid(store.home.size()));
    const QString history = QStringLiteral("/.claude/history.jsonl");
    if (!QFile::copy(store.home + history, home + history))
        std::abort();
    return home;
}

// Drops the files' pages from the page cache (written back first, as dirty pages cannot be dropped); the
// folders' entries stay cached. Returns the fraction of pages still resident afterwards.
double evictFromPageCache(const QStringList &files)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    qint64 pages = 0;
    qint64 resident = 0;
    for (const QString &file : files) {
        const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        ::fdatasync(descriptor);
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        struct stat status {};
        if (::fstat(descriptor, &status) == 0 && status.st_size > 0) {
            void *mapped = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_SHARED, descriptor, 0);
            if (mapped != MAP_FAILED) {
                std::vector<unsigned char> vector(size_t((status.st_size + pageSize - 1) / pageSize));
                if (::mincore(mapped, size_t(status.st_size), vector.data()) == 0) {
                    pages += qint64(vector.size());
                    resident += std::count_if(vector.begin(), vector.end(), [](unsigned char v) { return v & 1; });
                }
                ::munmap(mapped, size_t(status.st_size));
            }
        }
        ::close(descriptor);
    }
    return pages > 0 ? double(resident) / double(pages) : 0;
}

// A provider that notes when its scan ended.
class TimedProvider final : public Agent::ProjectProvider {
public:
    TimedProvider(std::shared_ptr<Agent::ProjectProvider> inner, const QElapsedTimer &clock)
        : m_inner(std::move(inner)), m_clock(clock)
    {
    }
    void projects(const Agent::ProjectSink &sink) override
    {
        m_inner->projects(sink);
        m_finished = m_clock.nsecsElapsed();
    }
    [[nodiscard]] qint64 finished() const { return m_finished; }

private:
    std::shared_ptr<Agent::ProjectProvider> m_inner;
    const QElapsedTimer &m_clock;
    std::atomic<qint64> m_finished = std::numeric_limits<qint64>::max();
};

struct LoadFigures {
    double firstUpdateMs = 0;
    double firstProviderDoneMs = 0;
    double finalMs = 0;
    qint64 updates = 0;
    qint64 projects = 0;
    qint64 sessions = 0;
};

class TimedLoader {
public:
    explicit TimedLoader(const QString &home)
    {
        std::vector<DataLoader::ProviderEntry> providers;
        for (const auto kind : Agent::allProviderTypes()) {
            if (auto provider = Agent::makeProvider(kind, home)) {
                auto timed = std::make_shared<TimedProvider>(std::move(provider), m_clock);
                m_timed.push_back(timed);
                providers.push_back({kind, std::move(timed)});
            }
        }
        m_loader.emplace(home, std::move(providers), DataLoader::Snapshot{});
    }

    LoadFigures loadOnce()
    {
        LoadFigures figures;
        m_clock.start();
        UpdateStream stream;
        m_loader->load(std::nullopt, stream.sink());
        std::optional<DataLoader::Update> last;
        while (auto update = stream.next()) {
            const double milliseconds = double(m_clock.nsecsElapsed()) / 1e6;
            if (figures.updates++ == 0)
                figures.firstUpdateMs = milliseconds;
            figures.finalMs = milliseconds;
            last = std::move(update);
        }
        qint64 firstDone = std::numeric_limits<qint64>::max();
        for (const auto &provider : m_timed)
            firstDone = std::min(firstDone, provider->finished());
        figures.firstProviderDoneMs = double(firstDone) / 1e6;
        if (last) {
            figures.projects = qint64(last->projects.size());
            for (const auto &project : last->projects)
                figures.sessions += qint64(project.sessions.size());
        }
        return figures;
    }

private:
    QElapsedTimer m_clock;
    std::vector<std::shared_ptr<TimedProvider>> m_timed;
    std::optional<DataLoader> m_loader;
};

void report(benchmark::State &state, const LoadFigures &figures, qint64 expectedSessions)
{
    if (figures.sessions != expectedSessions)
        state.SkipWithError("the final list does not hold every session");
    if (figures.firstUpdateMs > figures.firstProviderDoneMs)
        state.SkipWithError("the first update came after a provider had finished its scan");
    state.counters["first_update_ms"] = figures.firstUpdateMs;
    state.counters["first_provider_done_ms"] = figures.firstProviderDoneMs;
    state.counters["updates"] = double(figures.updates);
    state.counters["projects"] = double(figures.projects);
    state.counters["sessions"] = double(figures.sessions);
}

// The first load of a process: the providers' caches empty. Cold: the transcripts' pages dropped first.
void firstLoad(benchmark::State &state, bool coldFiles)
{
    auto &shared = loaderStore();
    static int run = 0;
    LoadFigures figures;
    double resident = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString home = freshHome(shared.store, shared.folder.filePath(QStringLiteral("first-%1").arg(++run)));
        if (coldFiles)
            resident = evictFromPageCache(shared.store.sessionFiles);
        TimedLoader loader(home);
        state.ResumeTiming();

        figures = loader.loadOnce();

        state.PauseTiming();
        QDir(home).removeRecursively();
        state.ResumeTiming();
    }
    report(state, figures, shared.store.sessionFiles.size());
    if (coldFiles)
        state.counters["resident_after_evict"] = resident;
}

void BM_FirstFullLoadWarmFiles(benchmark::State &state)
{
    firstLoad(state, false);
}
BENCHMARK(BM_FirstFullLoadWarmFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FirstFullLoadColdFiles(benchmark::State &state)
{
    firstLoad(state, true);
}
BENCHMARK(BM_FirstFullLoadColdFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A later full reload of the same loader (the refresher's): the providers' caches are warm.
void BM_RepeatedFullLoad(benchmark::State &state)
{
    auto &shared = loaderStore();
    TimedLoader loader(shared.store.home);
    loader.loadOnce();
    LoadFigures figures;
    for (auto _ : state)
        figures = loader.loadOnce();
    report(state, figures, shared.store.sessionFiles.size());
}
BENCHMARK(BM_RepeatedFullLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
