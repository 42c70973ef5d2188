// The application under live load, as a user runs it (offscreen): a home of 200 Claude Code sessions, each
// appended to at 40 lines a second for 60 s, against the same application idle. Reported: the application's
// processor time as a share of one core, its resident memory growth, and how late a timer fires on its main
// thread (what any work queued there waits), idle and under load. The appender runs in this process, so its
// own cost is not counted.
#include "synthetic_store.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 200;
constexpr int kLinesPerSecond = 40;
constexpr auto kWarmUp = 30s;
constexpr auto kPhase = 60s;

// The process's user and system time in seconds.
double processSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command, which may hold blanks, start after its closing parenthesis.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
    return 0;
}

// The main-thread latency reports of the application, read as they come.
struct Latency {
    int ticks = 0;
    double total = 0;
    double longest = 0;

    void read(QProcess &process)
    {
        while (process.canReadLine()) {
            const QList<QByteArray> fields = process.readLine().trimmed().split(' ');
            if (fields.size() != 4 || fields[0] != "main-thread-latency")
                continue;
            const int count = fields[1].toInt();
            ticks += count;
            total += fields[2].toDouble() * count;
            longest = std::max(longest, fields[3].toDouble());
        }
    }
    [[nodiscard]] double mean() const { return ticks ? total / ticks : 0; }
};

struct Phase {
    double cpuShare = 0;  // of one core
    double residentGrowthMB = 0;
    Latency latency;
};

// Lets the application run for the duration while its reports are read; what it used meanwhile.
Phase measure(QProcess &process, std::chrono::seconds duration)
{
    Phase phase;
    const qint64 pid = process.processId();
    process.readAll(); // reports of before
    const double cpuBefore = processSeconds(pid);
    const double residentBefore = residentMegabytes(pid);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < std::chrono::milliseconds(duration).count()) {
        process.waitForReadyRead(200);
        phase.latency.read(process);
    }
    phase.cpuShare = (processSeconds(pid) - cpuBefore) / (double(clock.elapsed()) / 1000);
    phase.residentGrowthMB = residentMegabytes(pid) - residentBefore;
    return phase;
}

void liveLoad(benchmark::State &state)
{
    bench::ScratchFolder scratch;
    const QString home = scratch.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    bench::ClaudeStoreShape shape;
    shape.projects = 10;
    shape.sessionsPerProject = kSessions / shape.projects;
    shape.sessionBytes = 64 * 1024;
    const bench::SyntheticStore store = bench::writeClaudeStore(home, shape);

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KESTRUNE_LATENCY_PROBE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("KESTRUNE_HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
    environment.remove(QStringLiteral("KESTRUNE_TESTING"));
    environment.remove(QStringLiteral("KESTRUNE_INDEX_DIR"));

    for (auto _ : state) {
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.setStandardErrorFile(QProcess::nullDevice());
        app.start(QStringLiteral(KESTRUNE_BINARY), {});
        if (!app.waitForStarted(30000)) {
            state.SkipWithError("the application did not start");
            return;
        }
        // The first load and the first index pass end, then the application sits idle.
        (void)measure(app, kWarmUp);
        const Phase idle = measure(app, kPhase);

        std::atomic<bool> appending = true;
        std::atomic<qint64> lines = 0;
        std::thread appender([&] {
            const auto interval = std::chrono::microseconds(1'000'000 / kLinesPerSecond);
            auto next = std::chrono::steady_clock::now();
            for (qint64 round = 0; appending; ++round) {
                for (int session = 0; session < store.sessionFiles.size(); ++session) {
                    const QByteArray line = R"({"type":"user","message":{"role":"user","content":"line )"
                                            + QByteArray::number(round) + R"( of a live session"},"uuid":"00000000-0000-4000-8000-)"
                                            + QByteArray::number(round * 1000 + session).rightJustified(12, '0')
                                            + R"(","timestamp":"2025-01-01T10:00:00Z"})" "\n";
                    bench::appendFile(store.sessionFiles[session], line);
                    ++lines;
                }
                next += interval;
                std::this_thread::sleep_until(next);
            }
        });
        const Phase load = measure(app, kPhase);
        appending = false;
        appender.join();

        app.terminate();
        if (!app.waitForFinished(30000))
            app.kill();

        state.counters["idleCpuPercent"] = idle.cpuShare * 100;
        state.counters["loadCpuPercent"] = load.cpuShare * 100;
        state.counters["loadResidentGrowthMB"] = load.residentGrowthMB;
        state.counters["idleLatencyMeanMs"] = idle.latency.mean();
        state.counters["idleLatencyMaxMs"] = idle.latency.longest;
        state.counters["loadLatencyMeanMs"] = load.latency.mean();
        state.counters["loadLatencyMaxMs"] = load.latency.longest;
        state.counters["linesPerSecond"] = double(lines) / std::chrono::duration<double>(kPhase).count();
    }
}
BENCHMARK(liveLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
