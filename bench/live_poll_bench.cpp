// The live-session poll's cost on a machine with 1,000 processes: the /proc walk that finds the codex and
// opencode processes, and a whole poll with 20 codex processes that hold idle rollouts open and 5 Claude
// Code status files. Children are forked until /proc lists at least 1,000 processes and end with the run.
#include "live/session_activity.h"
#include "platform/process_inspection.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <csignal>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune {
namespace {

int processCount()
{
    int count = 0;
    DIR *proc = ::opendir("/proc");
    while (const dirent *entry = ::readdir(proc))
        count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
    ::closedir(proc);
    return count;
}

// Forked children that wait to be killed, some of them named codex and holding a file open.
class Crowd {
public:
    Crowd(int total, const std::vector<QByteArray> &heldRollouts)
    {
        for (const QByteArray &rollout : heldRollouts)
            spawn("codex", rollout);
        while (processCount() < total)
            spawn("crowd", {});
    }
    ~Crowd()
    {
        for (const pid_t pid : m_children)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_children)
            ::waitpid(pid, nullptr, 0);
    }

private:
    void spawn(const char *name, const QByteArray &file)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name);
            if (!file.isEmpty())
                (void)::open(file.constData(), O_RDONLY);
            for (;;)
                ::pause();
        }
        if (pid > 0)
            m_children.push_back(pid);
    }

    std::vector<pid_t> m_children;
};

constexpr int kProcesses = 1000;

void BM_FindAgentProcesses(benchmark::State &state)
{
    const Crowd crowd(kProcesses, {});
    const QString names[] = {QStringLiteral("codex"), QStringLiteral("opencode")};
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessInspection::userProcesses(names));
    state.counters["processes"] = processCount();
}
BENCHMARK(BM_FindAgentProcesses)->Unit(benchmark::kMillisecond);

void BM_WholePoll(benchmark::State &state)
{
    bench::ScratchFolder home;
    const QString rollouts = home.path() + QStringLiteral("/.codex/sessions/2026/01/05");
    QDir().mkpath(rollouts);
    QDir().mkpath(home.path() + QStringLiteral("/.claude/sessions"));
    std::vector<QByteArray> held;
    for (int i = 0; i < 20; ++i) {
        const QString path = rollouts + QStringLiteral("/rollout-%1.jsonl").arg(i);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int line = 0; line < 2000; ++line)
            file.write(R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"some words"}})" "\n");
        held.push_back(QFile::encodeName(path));
    }
    for (int i = 0; i < 5; ++i) {
        QFile status(home.path() + QStringLiteral("/.claude/sessions/%1.json").arg(i));
        status.open(QIODevice::WriteOnly);
        status.write(R"({"pid":)" + QByteArray::number(::getpid()) + R"(,"sessionId":"s)" + QByteArray::number(i)
                     + R"(","status":"busy","updatedAt":1767600000000})");
    }
    const Crowd crowd(kProcesses, held);
    SessionActivity activity({home.path(), std::nullopt, {}});
    // The first poll reads each rollout's last 2 MiB; the ones measured find nothing new, as most polls do.
    const auto first = activity.poll();
    for (auto _ : state)
        benchmark::DoNotOptimize(activity.poll());
    state.counters["live"] = double(first.size());
}
BENCHMARK(BM_WholePoll)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
