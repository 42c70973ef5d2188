// Process start to the first painted sidebar row of the real application, offscreen: once with a saved
// sidebar snapshot (the rows come from it) and once without (the rows come from the first scan of the home
// folder). The home folder is KESTRUNE_BENCH_HOME, else the tests' fixture home.
#include "loading/data_loader.h"
#include "loading/sidebar_snapshot.h"
#include "loading/update_stream.h"
#include "providers/registry/providers.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

QString benchHome()
{
    const auto home = qEnvironmentVariable("KESTRUNE_BENCH_HOME");
    return QDir(home.isEmpty() ? QStringLiteral(KESTRUNE_FIXTURES "/home") : home).absolutePath();
}

// Runs a program that starts the application and returns the seconds until the application reported its
// first painted row, or why it did not. The process is killed once it has reported: what it does after the
// first row (the rest of the scan, indexing, the quit flushes) is not the figure, and on a large home it
// could take longer than the wait.
std::optional<double> timeToFirstRow(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &environment, std::string &error)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    QByteArray output;
    while (!output.contains('\n') && process.waitForReadyRead(30000))
        output += process.readAllStandardOutput();
    process.kill();
    process.waitForFinished(5000);
    const auto line = QString::fromLatin1(output.left(output.indexOf('\n')));
    const auto fields = line.trimmed().split(u' ');
    if (fields.size() != 2 || fields[0] != QLatin1String("first-row-painted")) {
        const auto errors = process.readAllStandardError().right(400);
        error = "no first row reported (" + line.toStdString() + "); stderr: " + errors.toStdString();
        return std::nullopt;
    }
    const auto painted = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(fields[1].toLongLong()));
    return std::chrono::duration<double>(painted - start).count();
}

QProcessEnvironment probeEnvironment(const kestrune::bench::ScratchFolder &scratch)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KESTRUNE_STARTUP_PROBE"), QStringLiteral("1"));
    // The run's own settings and cache stay in the scratch folder.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
    environment.remove(QStringLiteral("KESTRUNE_TESTING"));
    environment.remove(QStringLiteral("KESTRUNE_HOME"));
    return environment;
}

void runTimed(benchmark::State &state, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment)
{
    for (auto _ : state) {
        std::string error;
        const auto seconds = timeToFirstRow(program, arguments, environment, error);
        if (!seconds) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(*seconds);
    }
}

// Without a snapshot: the rows come from the home folder's first scan (KESTRUNE_HOME reads no snapshot).
void BM_FirstRowWithoutSnapshot(benchmark::State &state)
{
    kestrune::bench::ScratchFolder scratch;
    auto environment = probeEnvironment(scratch);
    environment.insert(QStringLiteral("KESTRUNE_HOME"), benchHome());
    runTimed(state, QStringLiteral(KESTRUNE_BINARY), {}, environment);
}
BENCHMARK(BM_FirstRowWithoutSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The application reads a snapshot only for the user's real home, so the snapshot case runs it in private
// user and mount namespaces in which the bench home is mounted (read-only) over the home of the user it runs
// as there: it scans the same folder as the case without a snapshot, and never the home of whoever runs the
// benchmark. The arguments for unshare that start program so; none without unshare.
std::optional<QStringList> inBenchHomeAsOwnHome(const QString &program)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return std::nullopt;
    // Mapped to root in the namespace, the application's user database home is root's.
    const passwd *root = ::getpwuid(0);
    const QString rootHome = QString::fromLocal8Bit(root ? root->pw_dir : "/root");
    return QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                       QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount --bind -o ro \"$1\" \"$2\" && exec \"$3\""), QStringLiteral("sh"),
                       benchHome(), rootHome, program};
}

// With a snapshot of the bench home's list in the cache folder. Includes the namespace set-up, which
// BM_NamespaceSetup measures alone.
void BM_FirstRowWithSnapshot(benchmark::State &state)
{
    const auto arguments = inBenchHomeAsOwnHome(QStringLiteral(KESTRUNE_BINARY));
    if (!arguments) {
        state.SkipWithError("needs unshare (util-linux) to give the application the bench home as its own");
        return;
    }
    kestrune::bench::ScratchFolder scratch;
    {
        kestrune::installProviders();
        kestrune::DataLoader loader(benchHome(), kestrune::DataLoader::allProviders(benchHome()), {});
        kestrune::UpdateStream stream;
        loader.load(std::nullopt, stream.sink());
        std::vector<kestrune::Agent::Project> last;
        while (auto update = stream.next())
            last = std::move(update->projects);
        const auto path = scratch.filePath(QStringLiteral("cache/kestrune/Sidebar-v2.bin"));
        if (!kestrune::SidebarSnapshot::writeFile(path, kestrune::SidebarSnapshot::encode(last))) {
            state.SkipWithError("cannot write the snapshot");
            return;
        }
    }
    runTimed(state, QStringLiteral("unshare"), *arguments, probeEnvironment(scratch));
}
BENCHMARK(BM_FirstRowWithSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The namespace set-up of the snapshot case alone, starting a program that does nothing.
void BM_NamespaceSetup(benchmark::State &state)
{
    const auto arguments = inBenchHomeAsOwnHome(QStringLiteral("/bin/true"));
    if (!arguments) {
        state.SkipWithError("needs unshare (util-linux)");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        const auto start = std::chrono::steady_clock::now();
        process.start(QStringLiteral("unshare"), *arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            state.SkipWithError("the namespace set-up failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_NamespaceSetup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
