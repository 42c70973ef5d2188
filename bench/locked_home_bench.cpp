// The fixture home with each of its databases (Amazon Q, Crush, Cursor's two, Forge, OpenCode) held under an
// exclusive lock by another program, as an agent holds its database through a long write transaction.
// kestrune-dump lists the home, loads every session and counts the statistics, each as a child process, with the
// locks held and without them; every locked database is then read through a private copy. The figures are each
// command's wall and processor time, and the sessions it found, which the locks must not change.
//
// Then a Cursor home of 3,000 chats whose global database another program locks for good, or takes for 250 ms and
// lets go for 150 ms, again and again: every chat's load reads that database, and the locked --load-all is to take
// no more than three times the free one (locked_ratio), its reads sharing the copy that the first of them made.

#include "child_process.h"
#include "fixture_home.h"
#include "scratch_folder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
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

// One workspace with `chats` chats of `bubbles` bubbles of about 2 KB each, as Cursor keeps them.
class CursorHome {
public:
    CursorHome(int chats, int bubbles)
    {
        const QString user = m_folder.filePath(QStringLiteral(".config/Cursor/User"));
        const QString workspace = user + QStringLiteral("/workspaceStorage/0123456789abcdef0123456789abcdef");
        QDir().mkpath(workspace);
        QDir().mkpath(user + QStringLiteral("/globalStorage"));
        QFile meta(workspace + QStringLiteral("/workspace.json"));
        if (!meta.open(QIODevice::WriteOnly) || meta.write(R"({"folder":"file:///srv/locked"})") < 0)
            qFatal("cannot write %s", qPrintable(meta.fileName()));
        m_global = user + QStringLiteral("/globalStorage/state.vscdb");

        QJsonArray all;
        std::vector<std::pair<QByteArray, QByteArray>> values;
        const QString filler = QStringLiteral("lorem ipsum dolor sit amet ").repeated(75);
        for (int chat = 0; chat < chats; ++chat) {
            const QString id = QStringLiteral("5e55a0a1-0000-4000-8000-%1").arg(chat, 12, 10, QLatin1Char('0'));
            all.append(QJsonObject{{QStringLiteral("composerId"), id}});
            QJsonArray conversation;
            for (int bubble = 0; bubble < bubbles; ++bubble)
                conversation.append(QJsonObject{{QStringLiteral("type"), 1 + bubble % 2},
                                                {QStringLiteral("text"), QStringLiteral("Bubble %1: ").arg(bubble) + filler}});
            const QJsonObject composer{{QStringLiteral("composerId"), id},
                                       {QStringLiteral("name"), QStringLiteral("Chat %1").arg(chat)},
                                       {QStringLiteral("createdAt"), 1741942800000.0},
                                       {QStringLiteral("conversation"), conversation}};
            values.emplace_back(("composerData:" + id).toUtf8(), QJsonDocument(composer).toJson(QJsonDocument::Compact));
        }
        fill(workspace + QStringLiteral("/state.vscdb"), "ItemTable",
             {{"composer.composerData",
               QJsonDocument(QJsonObject{{QStringLiteral("allComposers"), all}}).toJson(QJsonDocument::Compact)}});
        fill(m_global, "cursorDiskKV", values);
    }

    [[nodiscard]] QString path() const { return m_folder.path(); }
    [[nodiscard]] const QString &globalDatabase() const { return m_global; }

private:
    static void fill(const QString &path, const char *table, const std::vector<std::pair<QByteArray, QByteArray>> &rows)
    {
        sqlite3 *db = nullptr;
        const QByteArray create = QByteArray("CREATE TABLE ") + table + " (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)";
        const QByteArray insert = QByteArray("INSERT INTO ") + table + " VALUES (?, ?)";
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK
            || sqlite3_exec(db, create.constData(), nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(db, insert.constData(), -1, &statement, nullptr) != SQLITE_OK)
            qFatal("cannot make %s", qPrintable(path));
        for (const auto &[key, value] : rows) {
            sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(statement, 2, value.constData(), int(value.size()), SQLITE_STATIC);
            if (sqlite3_step(statement) != SQLITE_DONE)
                qFatal("cannot fill %s", qPrintable(path));
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    QTemporaryDir m_folder;
    QString m_global;
};

// Another program's exclusive lock on the database, held for good or taken and let go again and again, as long as
// this lives.
class LockCycle {
public:
    LockCycle(const QString &path, std::chrono::milliseconds held, std::chrono::milliseconds free)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        sqlite3_busy_timeout(m_db, 10'000);
        lock();
        if (free.count() > 0)
            m_thread = std::thread([this, held, free] {
                while (!m_stop) {
                    std::this_thread::sleep_for(held);
                    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
                    std::this_thread::sleep_for(free);
                    lock();
                }
            });
    }
    LockCycle(const LockCycle &) = delete;
    LockCycle &operator=(const LockCycle &) = delete;
    ~LockCycle()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        sqlite3_close(m_db); // rolls the open transaction back
    }

private:
    void lock()
    {
        if (sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("cannot lock the database");
    }

    sqlite3 *m_db = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Laid out once for each size of chat.
const CursorHome &cursorHome(int bubbles)
{
    static std::map<int, std::unique_ptr<const CursorHome>> homes;
    auto &home = homes[bubbles];
    if (!home)
        home = std::make_unique<const CursorHome>(3000, bubbles);
    return *home;
}

// The argument is the number of bubbles of each chat.
void BM_LockedCursorHome(benchmark::State &state, std::chrono::milliseconds held, std::chrono::milliseconds free)
{
    const CursorHome &home = cursorHome(int(state.range(0)));
    QTemporaryDir scratch;
    const QString output = scratch.filePath(QStringLiteral("output.json"));
    const QByteArray outputPath = QFile::encodeName(output);
    const QStringList arguments = {QStringLiteral("--home"), home.path(), QStringLiteral("--load-all")};

    const ChildRun unlocked = runChild(KESTRUNE_DUMP, arguments, outputPath.constData());
    const qint64 freeSessions = sessionsIn(output);
    ChildRun locked;
    {
        const LockCycle lock(home.globalDatabase(), held, free);
        for (auto _ : state) {
            locked = runChild(KESTRUNE_DUMP, arguments, outputPath.constData());
            state.SetIterationTime(locked.seconds);
        }
    }
    const qint64 lockedSessions = sessionsIn(output);
    state.counters["locked_seconds"] = locked.seconds;
    state.counters["locked_cpu_seconds"] = locked.cpuSeconds;
    state.counters["free_seconds"] = unlocked.seconds;
    state.counters["free_cpu_seconds"] = unlocked.cpuSeconds;
    state.counters["locked_ratio"] = locked.seconds / unlocked.seconds;
    state.counters["sessions"] = double(lockedSessions);
    if (lockedSessions != freeSessions || lockedSessions != 3000)
        state.SkipWithError("the lock changed what was loaded");
}

using namespace std::chrono_literals;
BENCHMARK_CAPTURE(BM_LockedCursorHome, held, 1h, 0ms)
    ->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_LockedCursorHome, cycled, 250ms, 150ms)
    ->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
