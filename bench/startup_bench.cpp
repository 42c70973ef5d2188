// Process start to the first painted sidebar row of the real application, offscreen: once with a saved
// sidebar snapshot (the rows come from it) and once without (the rows come from the first scan of the home
// folder). The home folder is KESTRUNE_BENCH_HOME, else the tests' fixture home.
#include "loading/data_loader.h"
#include "loading/sidebar_snapshot.h"
#include "loading/update_stream.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

QString benchHome()
{
    const auto home = qEnvironmentVariable("KESTRUNE_BENCH_HOME");
    return home.isEmpty() ? QStringLiteral(KESTRUNE_FIXTURES "/home") : home;
}

// Starts the application and returns the seconds until it reported its first painted row.
double timeToFirstRow(const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral(KESTRUNE_BINARY), {});
    if (!process.waitForFinished(30000))
        std::abort();
    const auto output = QString::fromLatin1(process.readAllStandardOutput());
    const auto fields = output.trimmed().split(u' ');
    if (fields.size() != 2 || fields[0] != QLatin1String("first-row-painted"))
        std::abort();
    const auto painted = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(fields[1].toLongLong()));
    return std::chrono::duration<double>(painted - start).count();
}

QProcessEnvironment probeEnvironment(const QTemporaryDir &scratch)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KESTRUNE_STARTUP_PROBE"), QStringLiteral("1"));
    // The run's own settings and cache stay in the scratch folder.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
    environment.remove(QStringLiteral("KESTRUNE_TESTING"));
    return environment;
}

void runTimed(benchmark::State &state, const QProcessEnvironment &environment)
{
    for (auto _ : state)
        state.SetIterationTime(timeToFirstRow(environment));
}

// Without a snapshot: the rows come from the home folder's first scan (KESTRUNE_HOME reads no snapshot).
void BM_FirstRowWithoutSnapshot(benchmark::State &state)
{
    QTemporaryDir scratch;
    auto environment = probeEnvironment(scratch);
    environment.insert(QStringLiteral("KESTRUNE_HOME"), benchHome());
    runTimed(state, environment);
}
BENCHMARK(BM_FirstRowWithoutSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// With a snapshot of the home folder's list in the cache folder. The snapshot is read only for the real
// home, so the run's home is the user's; the rows shown first are the snapshot's.
void BM_FirstRowWithSnapshot(benchmark::State &state)
{
    QTemporaryDir scratch;
    {
        kestrune::installProviders();
        std::vector<kestrune::DataLoader::ProviderEntry> providers;
        for (const auto type : kestrune::Agent::allProviderTypes()) {
            if (auto provider = kestrune::Agent::makeProvider(type, benchHome()))
                providers.push_back({type, std::move(provider)});
        }
        kestrune::DataLoader loader(benchHome(), std::move(providers), {});
        kestrune::UpdateStream stream;
        loader.load(std::nullopt, stream.sink());
        std::vector<kestrune::Agent::Project> last;
        while (auto update = stream.next())
            last = std::move(update->projects);
        const auto path = scratch.filePath(QStringLiteral("cache/kestrune/Sidebar-v2.bin"));
        if (!kestrune::SidebarSnapshot::writeFile(path, kestrune::SidebarSnapshot::encode(last)))
            std::abort();
    }
    runTimed(state, probeEnvironment(scratch));
}
BENCHMARK(BM_FirstRowWithSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
