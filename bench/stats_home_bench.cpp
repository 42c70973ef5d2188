// "kestrune-dump --stats" over a home of the three kinds whose figures most users read: about 520 sessions of
// Claude Code (some with sub-agents), Codex and Gemini CLI, about 130 MB, half of the projects used by all
// three. Each run is a child process: its wall time and peak resident memory are the figures, beside those of
// "--load-all" over the same home (every transcript loaded whole, one after another), which --stats should stay
// within 1.5 times of. The homes of one kind each (links to the same files) show what each kind alone costs.
// With KESTRUNE_STATS_HOME set, the home is written there (when empty) and kept.

#include "child_process.h"
#include "synthetic_store.h"
#include "scratch_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kestrune {
namespace {

constexpr int kProjects = 8;
constexpr int kSharedProjects = 4; // the first projects of each kind are the same paths

// The projects of a kind: the shared ones are Claude Code's first ones, the others the kind's own.
QStringList projectPaths(const QString &kind)
{
    QStringList paths;
    for (int project = 0; project < kProjects; ++project) {
        paths << (project < kSharedProjects ? QStringLiteral("/home/dev/src/project-%1").arg(project, 2, 10, QLatin1Char('0'))
                                            : QStringLiteral("/home/dev/%1/work-%2").arg(kind).arg(project));
    }
    return paths;
}

// Every fifth Claude Code session ran a sub-agent or two.
void writeSubagents(const bench::SyntheticStore &claude)
{
    bench::Random random(11);
    for (qsizetype session = 0; session < claude.sessionFiles.size(); session += 5) {
        const QString folder = claude.sessionFiles[session].chopped(6) + QStringLiteral("/subagents");
        for (qint64 agent = random.between(1, 2); agent > 0; --agent) {
            const QByteArray id = random.uuid().left(8);
            bench::writeFile(folder + QStringLiteral("/agent-%1.jsonl").arg(QString::fromLatin1(id)),
                             bench::claudeTranscript(random.next(), random.between(40, 400) * 1024));
        }
    }
}

void writeHome(const QString &home)
{
    bench::ClaudeStoreShape claude;
    claude.projects = kProjects;
    claude.sessionsPerProject = 25;
    claude.sessionBytes = 256 * 1024;
    // Its projects are "/home/dev/src/project-NN": the other kinds share the first of them.
    writeSubagents(bench::writeClaudeStore(home, claude));

    bench::CodexStoreShape codex;
    codex.projectPaths = projectPaths(QStringLiteral("codex"));
    codex.sessionsPerProject = 20;
    codex.sessionBytes = 200 * 1024;
    (void)bench::writeCodexStore(home, codex);

    bench::GeminiStoreShape gemini;
    gemini.projectPaths = projectPaths(QStringLiteral("gemini"));
    gemini.sessionsPerProject = 20;
    gemini.sessionBytes = 128 * 1024;
    (void)bench::writeGeminiStore(home, gemini);
}

// The home of every kind, and beside it one home per kind whose only store is a link to that kind's.
struct Homes {
    bench::ScratchFolder temporary;
    QString all;

    Homes()
    {
        const QByteArray kept = qgetenv("KESTRUNE_STATS_HOME");
        const QString root = kept.isEmpty() ? temporary.path() : QFile::decodeName(kept);
        all = root + QStringLiteral("/all");
        if (!QDir(all + QStringLiteral("/.claude")).exists())
            writeHome(all);
        for (const char *store : {".claude", ".codex", ".gemini"}) {
            const QString home = root + QStringLiteral("/only") + QString::fromLatin1(store);
            QDir().mkpath(home);
            QFile::link(all + u'/' + QString::fromLatin1(store), home + u'/' + QString::fromLatin1(store));
        }
    }

    [[nodiscard]] QString home(int kind) const
    {
        static constexpr std::array<const char *, 4> kStores = {nullptr, ".claude", ".codex", ".gemini"};
        if (kind == 0)
            return all;
        return QFileInfo(all).path() + QStringLiteral("/only") + QString::fromLatin1(kStores[size_t(kind)]);
    }
};

const Homes &homes()
{
    static const Homes instance;
    return instance;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Argument: 0 every kind, 1 Claude Code only, 2 Codex only, 3 Gemini only. --load-all and --stats take turns,
// so that both read a warm file cache and meet the same load of the machine; the figures are the medians of the
// runs, the peaks their largest.
void BM_StatsOfAHome(benchmark::State &state)
{
    const QString home = homes().home(int(state.range(0)));
    std::vector<double> loadAllSeconds;
    std::vector<double> statsSeconds;
    std::vector<double> statsCpuSeconds;
    double loadAllPeak = 0;
    double statsPeak = 0;
    for (auto _ : state) {
        const bench::ChildRun loadAll = bench::runChild(KESTRUNE_DUMP, {QStringLiteral("--home"), home, QStringLiteral("--load-all")});
        const bench::ChildRun stats = bench::runChild(KESTRUNE_DUMP, {QStringLiteral("--home"), home, QStringLiteral("--stats")});
        state.SetIterationTime(stats.seconds);
        loadAllSeconds.push_back(loadAll.seconds);
        statsSeconds.push_back(stats.seconds);
        statsCpuSeconds.push_back(stats.cpuSeconds);
        loadAllPeak = std::max(loadAllPeak, loadAll.peakMegabytes);
        statsPeak = std::max(statsPeak, stats.peakMegabytes);
    }
    state.counters["stats_seconds"] = median(statsSeconds);
    state.counters["stats_cpu_seconds"] = median(statsCpuSeconds);
    state.counters["stats_peak_MB"] = statsPeak;
    state.counters["load_all_seconds"] = median(loadAllSeconds);
    state.counters["load_all_peak_MB"] = loadAllPeak;
    state.counters["stats_to_load_all"] = median(statsSeconds) / median(loadAllSeconds);
}
BENCHMARK(BM_StatsOfAHome)
    ->ArgName("kind")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
