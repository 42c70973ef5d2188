// The store watcher's cost: how many inotify watches homes with 5,000 session folders need (the kernel's
// per-user limit is shared with every other program; older systems allow 8,192), and the watcher's CPU
// time while an agent appends one line every 10 ms for 10 s.
#include "base/notification_center.h"
#include "loading/session_watcher.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <thread>

#include <time.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

double threadCpuMilliseconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
}

void touch(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("{}\n");
}

// A home whose stores hold 5,000 session folders in the agents' shapes.
enum class Shape { Claude, Kimi, Codex };

void writeHome(const QString &home, Shape shape)
{
    QDir dir;
    switch (shape) {
    case Shape::Claude:
        // 100 projects of 50 sessions, each session with a folder of sub-agent transcripts.
        for (int project = 0; project < 100; ++project) {
            const QString folder = home + QStringLiteral("/.claude/projects/-p%1").arg(project);
            for (int session = 0; session < 50; ++session) {
                dir.mkpath(folder + QStringLiteral("/s%1/subagents").arg(session));
                touch(folder + QStringLiteral("/s%1.jsonl").arg(session));
            }
        }
        break;
    case Shape::Kimi:
        // 5,000 sessions, each a folder with its event log two levels further down.
        for (int session = 0; session < 5000; ++session) {
            const QString folder = home + QStringLiteral("/.kimi-code/sessions/s%1/agents/main").arg(session);
            dir.mkpath(folder);
            touch(folder + QStringLiteral("/wire.jsonl"));
        }
        break;
    case Shape::Codex:
        // Two years of day folders with about seven sessions a day.
        for (int day = 0; day < 730; ++day) {
            const QString folder =
                home + QStringLiteral("/.codex/sessions/%1/%2/%3").arg(2024 + day / 365).arg(day / 31 % 12 + 1).arg(day % 31 + 1);
            dir.mkpath(folder);
            for (int session = 0; session < 7; ++session)
                touch(folder + QStringLiteral("/rollout-%1.jsonl").arg(session));
        }
        break;
    }
}

void BM_WatchesFor5000SessionFolders(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    bench::ScratchFolder dir;
    writeHome(dir.path(), shape);
    qsizetype watches = 0;
    bool watching = false;
    for (auto _ : state) {
        SessionWatcher watcher(dir.path(), SessionWatcher::Options{1000ms, 6144});
        watcher.start();
        watches = watcher.watchCount();
        watching = watcher.isWatching();
    }
    state.counters["watches"] = double(watches);
    state.counters["complete"] = watching ? 1 : 0;
}
BENCHMARK(BM_WatchesFor5000SessionFolders)
    ->ArgName("shape")
    ->Arg(int(Shape::Claude))
    ->Arg(int(Shape::Kimi))
    ->Arg(int(Shape::Codex))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The main thread's CPU time (inotify reads, coalescing, filtering, the notification) while another thread
// appends a line to a transcript every 10 ms for 10 s.
void BM_WatcherCpuWhileAppending(benchmark::State &state)
{
    bench::ScratchFolder dir;
    const QString folder = dir.path() + QStringLiteral("/.codex/sessions/2025/01/01");
    QDir().mkpath(folder);
    const QString transcript = folder + QStringLiteral("/rollout.jsonl");
    touch(transcript);

    for (auto _ : state) {
        SessionWatcher watcher(dir.path());
        watcher.start();
        int notices = 0;
        ObserverToken observer = NotificationCenter::shared().addObserver(
            Notifications::sessionsChanged, [&notices](const Notification &) { ++notices; });

        std::thread writer([&] {
            QFile file(transcript);
            file.open(QIODevice::Append | QIODevice::Unbuffered);
            const QByteArray line(200, 'x');
            auto next = std::chrono::steady_clock::now();
            for (int written = 0; written < 1000; ++written) {
                file.write(line + '\n');
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
        const double cpuBefore = threadCpuMilliseconds();
        QElapsedTimer wall;
        wall.start();
        // The writer's 10 s, then the last batch.
        QEventLoop loop;
        QTimer::singleShot(12000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = threadCpuMilliseconds() - cpuBefore;
        writer.join();
        state.counters["cpu_ms"] = cpu;
        state.counters["cpu_percent"] = cpu / double(wall.elapsed()) * 100;
        state.counters["notices"] = notices;
    }
}
BENCHMARK(BM_WatcherCpuWhileAppending)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
