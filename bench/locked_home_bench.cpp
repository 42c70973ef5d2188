// The fixture home with each of its databases (Amazon Q, Crush, Cursor's two, Forge, OpenCode) held under an
// exclusive lock by another program, as an agent holds its database through a long write transaction.
// kestrune-dump lists the home, loads every session and counts the statistics, each as a child process, with the
// locks held and without them; every locked database is then read through a private copy. The figures are each
// command's wall and processor time, and the sessions it found, which the locks must not change.

#include "child_process.h"
#include "fixture_home.h"
#include "scratch_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <vector>

namespace {

using kestrune::bench::ChildRun;
using kestrune::bench::runChild;

struct Home {
    Home() : databases(kestrune::bench::layOutFixtureHome(folder.path())) {}

    kestrune::bench::ScratchFolder folder;
    QStringList databases;
};

const Home &home()
{
    static const Home laidOut;
    return laidOut;
}

// An exclusive lock on each database for as long as this lives. Held in this process, which the dump, a process
// of its own, meets as the agent's.
class HeldLocks {
public:
    explicit HeldLocks(const QStringList &databases)
    {
        for (const QString &path : databases) {
            sqlite3 *db = nullptr;
            if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK
                || sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
                qFatal("cannot lock %s", qPrintable(path));
            m_connections.push_back(db);
        }
    }
    HeldLocks(const HeldLocks &) = delete;
    HeldLocks &operator=(const HeldLocks &) = delete;
    ~HeldLocks()
    {
        for (sqlite3 *db : m_connections)
            sqlite3_close(db); // rolls the open transaction back
    }

private:
    std::vector<sqlite3 *> m_connections;
};

// The sessions that the command's output counts: per kind (--list, --load-all) or per project (--stats).
qint64 sessionsIn(const QString &output)
{
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonObject answer = QJsonDocument::fromJson(file.readAll()).object();
    qint64 sessions = 0;
    if (answer.contains(QLatin1String("kinds"))) {
        for (const auto &kind : answer.value(QLatin1String("kinds")).toObject())
            sessions += kind.toObject().value(QLatin1String("sessions")).toInteger();
    } else {
        for (const auto &project : answer.value(QLatin1String("projects")).toArray())
            sessions += project.toObject().value(QLatin1String("sessions")).toInteger();
    }
    return sessions;
}

void BM_LockedHome(benchmark::State &state, const char *command)
{
    const Home &laidOut = home();
    kestrune::bench::ScratchFolder scratch;
    const QString output = scratch.filePath(QStringLiteral("output.json"));
    const QStringList arguments = {QStringLiteral("--home"), laidOut.folder.path(), QString::fromLatin1(command)};
    const QByteArray outputPath = QFile::encodeName(output);

    const ChildRun free = runChild(KESTRUNE_DUMP, arguments, outputPath.constData());
    const qint64 freeSessions = sessionsIn(output);
    ChildRun locked;
    qint64 lockedSessions = 0;
    {
        const HeldLocks locks(laidOut.databases);
        for (auto _ : state) {
            locked = runChild(KESTRUNE_DUMP, arguments, outputPath.constData());
            state.SetIterationTime(locked.seconds);
        }
        lockedSessions = sessionsIn(output);
    }
    state.counters["databases_locked"] = double(laidOut.databases.size());
    state.counters["locked_seconds"] = locked.seconds;
    state.counters["locked_cpu_seconds"] = locked.cpuSeconds;
    state.counters["free_seconds"] = free.seconds;
    state.counters["free_cpu_seconds"] = free.cpuSeconds;
    state.counters["sessions"] = double(lockedSessions);
    if (lockedSessions != freeSessions)
        state.SkipWithError("the locks changed what was found");
}

BENCHMARK_CAPTURE(BM_LockedHome, list, "--list")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_LockedHome, load_all, "--load-all")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_LockedHome, stats, "--stats")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
