#include "store/sqlite_snapshot.h"

#include "base/json.h"
#include "store/sqlite_shared_copies.h"

#include "../sqlite_file_layer.h"
#include "../sqlite_lock_holder.h"
#include "../unprivileged_user.h"
#include "sqlite_error_printer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

namespace kestrune {

void PrintTo(SQLiteSnapshot::OpeningMode mode, std::ostream *stream)
{
    const char *const names[] = {"ReadOnly", "Immutable", "CopyForRecovery"};
    *stream << names[int(mode)];
}

namespace {

using Mode = SQLiteSnapshot::OpeningMode;
using Kind = SQLiteError::Kind;

const char *const kSuffixes[] = {"", "-wal", "-shm", "-journal"};
constexpr auto kSelectAll = "SELECT id, body FROM t ORDER BY id";

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

bool exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK)
        ADD_FAILURE() << sql << ": " << (message ? message : sqlite3_errstr(code));
    sqlite3_free(message);
    return code == SQLITE_OK;
}

enum class Journal { Delete, Wal };

// A closed database holding rows 1 "one" and 2 "two"; a closed write-ahead-log database keeps its mode in
// the header but has no sidecars.
void createDatabase(const QString &path, Journal journal)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(nativePath(path).constData(), &db), SQLITE_OK);
    exec(db, journal == Journal::Wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
    sqlite3_close(db);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

std::optional<QByteArray> fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A file as a read must leave it: what it holds (a regular file's bytes, a link's target), its type and mode, its
// owner, and the time of its last status change. Only a regular file is opened: a FIFO would stall the test.
struct FileState {
    QByteArray content;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::array<qint64, 2> changed{};
    bool operator==(const FileState &) const = default;
};

std::optional<FileState> fileState(const QString &path)
{
    struct stat status {};
    if (lstat(nativePath(path).constData(), &status) != 0)
        return std::nullopt;
    FileState state{{}, status.st_mode, status.st_uid, status.st_gid, {status.st_ctim.tv_sec, status.st_ctim.tv_nsec}};
    if (S_ISREG(status.st_mode)) {
        state.content = fileBytes(path).value_or(QByteArray());
    } else if (S_ISLNK(status.st_mode)) {
        state.content.resize(4096);
        const ssize_t length =
            readlink(nativePath(path).constData(), state.content.data(), size_t(state.content.size()));
        state.content.resize(std::max<ssize_t>(length, 0));
    }
    return state;
}

// The database and every sidecar, to prove that a read changed none of them and created none.
using DatabaseFiles = std::map<QString, std::optional<FileState>>;

DatabaseFiles databaseFiles(const QString &path)
{
    DatabaseFiles files;
    for (const char *suffix : kSuffixes)
        files[QString::fromLatin1(suffix)] = fileState(path + QString::fromLatin1(suffix));
    return files;
}

void expectUnchanged(const QString &path, const DatabaseFiles &before)
{
    const DatabaseFiles after = databaseFiles(path);
    for (const auto &[suffix, was] : before) {
        const auto &now = after.at(suffix);
        const char *change = !was && now ? " was created"
                             : was && !now ? " was removed"
                             : !was || *was == *now ? nullptr
                             : was->content != now->content ? " changed"
                             : was->owner != now->owner || was->group != now->group ? " changed its owner"
                             : was->mode != now->mode ? " changed its mode"
                                                      : " changed its status";
        if (change)
            ADD_FAILURE() << "database" << suffix.toStdString() << change;
    }
}

// File times move with a coarse clock: a status change right after the files were laid out could leave their times as
// they were. Waits until that clock has moved on, a second at most.
void waitForTheFileClock(const QString &folder)
{
    const QByteArray probe = nativePath(folder + "/clock probe");
    const int descriptor = open(probe.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    struct stat first {};
    ASSERT_EQ(fstat(descriptor, &first), 0);
    struct stat now = first;
    for (int round = 0; round < 1000 && now.st_ctim.tv_sec == first.st_ctim.tv_sec
                        && now.st_ctim.tv_nsec == first.st_ctim.tv_nsec;
         ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(fchmod(descriptor, round % 2 ? 0600 : 0640), 0);
        ASSERT_EQ(fstat(descriptor, &now), 0);
    }
    close(descriptor);
    unlink(probe.constData());
}

// The files of a live log-mode database whose log holds every page (the table was made after the switch), its index,
// and the main file that a checkpoint of that log gives. The writer is gone after.
struct LiveFiles {
    QByteArray main, log, index, checkpointed;
};

LiveFiles liveFiles(const QString &path)
{
    LiveFiles files;
    sqlite3 *writer = nullptr;
    EXPECT_EQ(sqlite3_open(nativePath(path).constData(), &writer), SQLITE_OK);
    exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
    files.main = fileBytes(path).value_or(QByteArray());
    files.log = fileBytes(path + "-wal").value_or(QByteArray());
    files.index = fileBytes(path + "-shm").value_or(QByteArray());
    exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    files.checkpointed = fileBytes(path).value_or(QByteArray());
    sqlite3_close(writer);
    EXPECT_TRUE(!files.main.isEmpty() && !files.log.isEmpty() && !files.index.isEmpty()
                && files.checkpointed.size() > files.main.size());
    return files;
}

QStringList texts(const SQLiteSnapshot::Rows &rows)
{
    QStringList result;
    for (const auto &row : rows) {
        QStringList cells;
        for (const auto &cell : row)
            cells.append(cell.value_or("NULL"));
        result.append(cells.join(u':'));
    }
    return result;
}

// A connection that another party holds open while the test reads: in this process, or in a child process
// as the agent would be. It runs `sql` and then keeps whatever transaction that left open.
class HeldWriter {
public:
    enum class Where { ThisProcess, ChildProcess };

    HeldWriter(const QString &path, const char *sql, Where where)
    {
        if (where == Where::ThisProcess) {
            sqlite3_open(nativePath(path).constData(), &m_db);
            m_ready = exec(m_db, sql);
            return;
        }
        const QByteArray file = nativePath(path); // nothing but the library's calls after fork()
        int toParent[2];
        int toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            close(toParent[0]);
            close(toChild[1]);
            sqlite3 *db = nullptr;
            const bool ok = sqlite3_open(file.constData(), &db) == SQLITE_OK
                            && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = ok ? '1' : '0';
            (void)!write(toParent[1], &answer, 1);
            char ignored;
            (void)!read(toChild[0], &ignored, 1); // returns when the test lets go
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        m_release = toChild[1];
        char answer = '0';
        m_ready = m_child > 0 && read(toParent[0], &answer, 1) == 1 && answer == '1';
        close(toParent[0]);
    }
    HeldWriter(const HeldWriter &) = delete;
    HeldWriter &operator=(const HeldWriter &) = delete;
    ~HeldWriter()
    {
        if (m_db)
            sqlite3_close(m_db);
        if (m_release >= 0)
            close(m_release);
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
    }

    [[nodiscard]] bool ready() const { return m_ready; }

private:
    sqlite3 *m_db = nullptr;
    pid_t m_child = -1;
    int m_release = -1;
    bool m_ready = false;
};

class SQLiteSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        ASSERT_TRUE(m_runtime.isValid());
        // A private runtime folder keeps this test's scratch folders apart from every other process's.
        ASSERT_EQ(chmod(nativePath(m_runtime.path()).constData(), 0700), 0);
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", nativePath(m_runtime.path()));
    }
    void TearDown() override
    {
        SQLiteSharedCopies::shared().removeIdle(); // those the test's reads made, kept in its runtime folder
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    [[nodiscard]] QString path(const QString &name) const { return m_work.filePath(name); }
    [[nodiscard]] QString scratchParent() const { return m_runtime.filePath("Kestrune-SQLite"); }
    // What the reads left in the scratch folder once the copies kept for the reads after them are let go.
    [[nodiscard]] QStringList scratchEntries() const
    {
        SQLiteSharedCopies::shared().removeIdle();
        return QDir(scratchParent()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // A write-ahead-log database whose log holds committed rows that the database file lacks, and no
    // shared-memory index: what a writer that crashed leaves behind.
    void createCrashedWriterDatabase(const QString &target)
    {
        const QString live = path("live-source.db");
        createDatabase(live, Journal::Wal);
        HeldWriter writer(live, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3, 'in the log');",
                          HeldWriter::Where::ThisProcess);
        ASSERT_TRUE(writer.ready());
        ASSERT_TRUE(QFile::copy(live, target));
        ASSERT_TRUE(QFile::copy(live + "-wal", target + "-wal"));
        ASSERT_GT(QFileInfo(target + "-wal").size(), 0);
    }

    QTemporaryDir m_work;
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
    bool m_hadRuntime = false;
};

// What the operation saw of its connection.
struct Opened {
    QString file;
    bool readOnly = false;
};

Result<SQLiteSnapshot::Rows, SQLiteError> readAll(const QString &path, Opened *opened = nullptr)
{
    return SQLiteSnapshot::read(path, [&](sqlite3 *db) {
        if (opened)
            *opened = {QString::fromUtf8(sqlite3_db_filename(db, "main")), sqlite3_db_readonly(db, "main") == 1};
        return SQLiteSnapshot::rows(db, kSelectAll);
    });
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Runs check in a child process, so that a read that never ends cannot take the test with it: the child is killed
// after a minute, and the files it writes are held to 64 MiB, so that a copy without end fails long before the disk is
// full. Its expectations count as they do in runAsUnprivilegedUser.
void runBounded(const std::function<void()> &check)
{
    using namespace std::chrono_literals;
    constexpr rlim_t kFileLimit = rlim_t(64) << 20;
    std::fflush(nullptr); // what is buffered would be printed by both processes
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        const rlimit limit{kFileLimit, kFileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        check();
        SQLiteSharedCopies::shared().removeIdle(); // those of the child's reads, which its exit would leave
        std::fflush(nullptr);
        // Nothing of this copy of the test program may run on: no test, no teardown, no exit handler.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end within a minute";
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed in the child (its failures are printed above)";
}

TEST_F(SQLiteSnapshotTest, ClassifiesByHeaderAndSidecars)
{
    struct Case {
        const char *name;
        Journal journal;
        std::optional<QByteArray> wal;
        bool shm;
        Mode mode;
    };
    const Case cases[] = {
        {"rollback journal", Journal::Delete, std::nullopt, false, Mode::ReadOnly},
        {"log mode, no sidecars", Journal::Wal, std::nullopt, false, Mode::Immutable},
        {"log mode, empty log", Journal::Wal, QByteArray(), false, Mode::Immutable},
        {"log mode, log and index", Journal::Wal, QByteArray(64, 'x'), true, Mode::ReadOnly},
        {"log mode, empty log and index (open, idle)", Journal::Wal, QByteArray(), true, Mode::ReadOnly},
        {"log mode, stray index without log", Journal::Wal, std::nullopt, true, Mode::Immutable},
        {"log mode, log without index", Journal::Wal, QByteArray(64, 'x'), false, Mode::CopyForRecovery},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = path(QString::fromLatin1(c.name) + ".db");
        createDatabase(database, c.journal);
        if (c.wal)
            writeFile(database + "-wal", *c.wal);
        if (c.shm)
            writeFile(database + "-shm", QByteArray(32768, '\0'));
        const auto mode = SQLiteSnapshot::classify(database);
        ASSERT_TRUE(mode) << mode.error().errorDescription().toStdString();
        EXPECT_EQ(*mode, c.mode);
    }

    // Too short for a header, with or without a log beside it: never opened in place.
    writeFile(path("short.db"), "SQLite format 3");
    EXPECT_EQ(SQLiteSnapshot::classify(path("short.db")).value(), Mode::CopyForRecovery);
    writeFile(path("empty.db"), "");
    writeFile(path("empty.db-wal"), QByteArray(64, 'x'));
    EXPECT_EQ(SQLiteSnapshot::classify(path("empty.db")).value(), Mode::CopyForRecovery);

    const auto missing = SQLiteSnapshot::classify(path("missing.db"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), SQLiteError("open", 14, "missing.db: No such file or directory", Kind::Failed));
}

TEST_F(SQLiteSnapshotTest, ReadsClosedDatabasesInPlaceWithoutCreatingSidecars)
{
    struct Case {
        const char *name;
        Journal journal;
        bool strayIndex;
    };
    const Case cases[] = {
        {"rollback journal", Journal::Delete, false},
        {"log mode", Journal::Wal, false},
        {"log mode with a stray index", Journal::Wal, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = path(QString::fromLatin1(c.name) + ".db");
        createDatabase(database, c.journal);
        if (c.strayIndex)
            writeFile(database + "-shm", QByteArray(32768, '\0'));
        const auto before = databaseFiles(database);

        Opened opened;
        const auto rows = readAll(database, &opened);
        ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
        EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two"}));
        EXPECT_EQ(canonical(opened.file), canonical(database));
        EXPECT_TRUE(opened.readOnly);
        expectUnchanged(database, before);
    }
    EXPECT_TRUE(scratchEntries().isEmpty());

    // An empty file is an empty database, and stays empty.
    writeFile(path("empty.db"), QByteArray());
    const auto empty = SQLiteSnapshot::read(path("empty.db"), "SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(empty) << empty.error().errorDescription().toStdString();
    EXPECT_EQ(texts(*empty), QStringList({"0"}));
    EXPECT_EQ(QFileInfo(path("empty.db")).size(), 0);
}

TEST_F(SQLiteSnapshotTest, ReadsDatabaseThatAWriterHoldsOpenWithoutTouchingItsFiles)
{
    struct Case {
        const char *name;
        Journal journal;
        const char *writerSql;
        HeldWriter::Where where;
        QStringList rows;
        bool inPlace; // read the writer's database itself, not a private copy
    };
    // The writers commit a row into a log they never checkpoint; most then keep a write transaction open.
    const char *const walWriter = "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3, 'in the log');"
                                  "BEGIN IMMEDIATE; INSERT INTO t VALUES (4, 'uncommitted');";
    const char *const idleWriter = "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3, 'in the log');";
    const char *const lockingWriter = "BEGIN EXCLUSIVE; INSERT INTO t VALUES (4, 'uncommitted');";
    const Case cases[] = {
        {"log mode, writer in a child process", Journal::Wal, walWriter, HeldWriter::Where::ChildProcess,
         {"1:one", "2:two", "3:in the log"}, true},
        {"log mode, idle writer in a child process", Journal::Wal, idleWriter, HeldWriter::Where::ChildProcess,
         {"1:one", "2:two", "3:in the log"}, true},
        {"log mode, writer in this process", Journal::Wal, walWriter, HeldWriter::Where::ThisProcess,
         {"1:one", "2:two", "3:in the log"}, true},
        // The exclusive lock outlasts the busy time-out; the private copy still gives the committed rows.
        {"rollback journal, exclusive lock in a child process", Journal::Delete, lockingWriter,
         HeldWriter::Where::ChildProcess, {"1:one", "2:two"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = path(QString::fromLatin1(c.name) + ".db");
        createDatabase(database, c.journal);
        HeldWriter writer(database, c.writerSql, c.where);
        ASSERT_TRUE(writer.ready());
        const auto before = databaseFiles(database);

        Opened opened;
        const auto rows = readAll(database, &opened);
        ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
        EXPECT_EQ(texts(*rows), c.rows);
        EXPECT_EQ(opened.file == QFileInfo(database).absoluteFilePath(), c.inPlace) << opened.file.toStdString();
        expectUnchanged(database, before);
        EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
    }
}

// The files of a database in every layout that an agent, a crash or a copy caught half-way may leave, read through a
// file layer that refuses any change outside the private copies: the library removes a log beside a main file it
// finds empty, rolls back a hot journal, and creates the sidecars it misses, each time it opens such a layout in
// place; it gives an empty sidecar the main file's mode, and as root every sidecar it opens the main file's owner. No
// file changes, not even its owner, mode or status time; what the copy can read is read.
TEST_F(SQLiteSnapshotTest, ReadingChangesNoFileOfTheDatabaseInAnyLayout)
{
    // A live log-mode database, and a rollback-mode one caught inside a transaction: its hot journal and the main
    // file it belongs to.
    const LiveFiles live = liveFiles(path("live.db"));
    const QByteArray &main = live.main, &log = live.log, &index = live.index;
    const QString rollback = path("rollback.db");
    createDatabase(rollback, Journal::Delete);
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(nativePath(rollback).constData(), &writer), SQLITE_OK);
    // Without waiting for the disk, the journal's header is complete as soon as it is written: the journal is hot.
    exec(writer, "PRAGMA synchronous=OFF; BEGIN; UPDATE t SET body = 'rolled back';");
    const QByteArray rollbackMain = fileBytes(rollback).value_or(QByteArray());
    const QByteArray hotJournal = fileBytes(rollback + "-journal").value_or(QByteArray());
    exec(writer, "ROLLBACK");
    sqlite3_close(writer);
    ASSERT_FALSE(hotJournal.isEmpty());

    const QStringList bothRows = {"1:one", "2:two"};
    struct Case {
        const char *name;
        std::optional<QByteArray> main, log, index, journal;
        std::optional<QStringList> rows; // absent: no file holds the table, and the read fails
        mode_t sidecarMode = 0;          // unless 0, the sidecars' mode, and 0600 the main file's
        bool ofAnotherUser = false;      // the main file belongs to another user than its sidecars (as root only)
    };
    const Case cases[] = {
        {"empty main file, log", QByteArray(), log, std::nullopt, std::nullopt, bothRows},
        {"empty main file, log and index", QByteArray(), log, index, std::nullopt, bothRows},
        {"empty main file, empty log", QByteArray(), QByteArray(), std::nullopt, std::nullopt, std::nullopt},
        {"empty main file, hot journal", QByteArray(), std::nullopt, std::nullopt, hotJournal, std::nullopt},
        {"one-byte main file, log", QByteArray(1, '\0'), log, std::nullopt, std::nullopt, bothRows},
        {"main file cut inside its header, log", main.first(50), log, std::nullopt, std::nullopt, bothRows},
        {"main file shorter than a page, log", main.first(1000), log, std::nullopt, std::nullopt, bothRows},
        {"main file shorter than a page, log and index", main.first(1000), log, index, std::nullopt, bothRows},
        {"log without index", main, log, std::nullopt, std::nullopt, bothRows},
        {"log and index of a writer gone", main, log, index, std::nullopt, bothRows},
        {"empty log and index", main, QByteArray(), index, std::nullopt, std::nullopt},
        {"index without log", main, std::nullopt, index, std::nullopt, std::nullopt},
        {"log and index without a main file", std::nullopt, log, index, std::nullopt, std::nullopt},
        {"rollback-mode main file, log", rollbackMain, log, std::nullopt, std::nullopt, bothRows},
        {"hot journal", rollbackMain, std::nullopt, std::nullopt, hotJournal, bothRows},
        {"empty log of a mode of its own, index", live.checkpointed, QByteArray(), index, std::nullopt, bothRows, 0644},
        {"empty index of a mode of its own, log", main, log, QByteArray(), std::nullopt, bothRows, 0644},
        {"empty journal of a mode of its own", rollbackMain, std::nullopt, std::nullopt, QByteArray(), bothRows, 0644},
        {"log and index of another user's database", main, log, index, std::nullopt, bothRows, 0, true},
        {"hot journal of another user's database", rollbackMain, std::nullopt, std::nullopt, hotJournal, bothRows, 0,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ofAnotherUser && geteuid() != 0)
            continue; // only root can give a file to another user
        const QString database = path(QString::fromLatin1(c.name).replace(u' ', u'_') + ".db");
        const std::pair<const char *, const std::optional<QByteArray> &> files[] = {
            {"", c.main}, {"-wal", c.log}, {"-shm", c.index}, {"-journal", c.journal}};
        for (const auto &[suffix, bytes] : files) {
            if (!bytes)
                continue;
            writeFile(database + suffix, *bytes);
            const QByteArray file = nativePath(database + suffix);
            if (*suffix == '\0') {
                if (c.sidecarMode) {
                    ASSERT_EQ(chmod(file.constData(), 0600), 0);
                }
                if (c.ofAnotherUser) {
                    ASSERT_EQ(chown(file.constData(), testing::kNobody, testing::kNobody), 0);
                }
            } else if (c.sidecarMode) {
                ASSERT_EQ(chmod(file.constData(), c.sidecarMode), 0);
            }
        }
        waitForTheFileClock(m_work.path());
        const auto before = databaseFiles(database);

        std::optional<Result<SQLiteSnapshot::Rows, SQLiteError>> rows;
        QStringList changes;
        {
            const test::SQLiteFileLayer layer;
            rows = readAll(database);
            changes = layer.changes();
        }
        EXPECT_TRUE(changes.isEmpty()) << changes.join(u'\n').toStdString();
        expectUnchanged(database, before);
        if (c.rows) {
            EXPECT_TRUE(*rows) << rows->error().errorDescription().toStdString();
            if (*rows) {
                EXPECT_EQ(texts(**rows), *c.rows);
            }
        } else {
            EXPECT_FALSE(*rows) << texts(**rows).join(' ').toStdString();
        }
        EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
    }
}

// The files of a database change between the look that chose to read it in place and the library's own, into a layout
// that the library would change in turn: it removes the log beside a main file it finds empty, as the leftover of an
// earlier database, and creates afresh a log that the header asks for. The change is refused; the read goes to a
// private copy, and the files stay as they were left.
TEST_F(SQLiteSnapshotTest, FilesThatChangeAsTheReadOpensThemStayAsTheyWereLeft)
{
    const LiveFiles live = liveFiles(path("live.db"));
    const QString rollback = path("rollback.db");
    createDatabase(rollback, Journal::Delete);
    const QByteArray rollbackMain = fileBytes(rollback).value_or(QByteArray());

    using Files = std::array<std::optional<QByteArray>, 3>; // the main file, its log, its index
    struct Case {
        const char *name;
        Files classified; // as the read looks at them first
        int unlocks;      // of the database before they change: 0 is as the library opens it, 2 after the probe
        Files changed;    // as the library finds them
    };
    const Case cases[] = {
        {"main file emptied beside its log", {live.main, live.log, live.index}, 0,
         {QByteArray(), live.log, live.index}},
        {"log and index gone with their checkpoint", {live.main, live.log, live.index}, 0,
         {live.checkpointed, std::nullopt, std::nullopt}},
        // The operation's statement meets the change, after a probe that went well.
        {"rollback-mode file emptied after the probe, a log beside it", {rollbackMain, std::nullopt, std::nullopt}, 2,
         {QByteArray(), live.log, std::nullopt}},
    };
    const auto layOut = [](const QString &database, const Files &files) {
        const char *const suffixes[] = {"", "-wal", "-shm"};
        for (size_t index = 0; index < files.size(); ++index) {
            if (files[index])
                writeFile(database + suffixes[index], *files[index]);
            else
                QFile::remove(database + suffixes[index]);
        }
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = path(QString::fromLatin1(c.name).replace(u' ', u'_') + ".db");
        layOut(database, c.classified);

        std::optional<DatabaseFiles> left;
        std::optional<Result<SQLiteSnapshot::Rows, SQLiteError>> rows;
        {
            // This layer only watches the test's own folder: the library's changes reach its files as they would
            // reach an agent's.
            test::SQLiteFileLayer layer(SQLiteSnapshot::scratchParents() << m_work.path());
            int unlocks = 0;
            const auto change = [&](const QString &file) {
                if (!left && canonical(file) == canonical(database) && unlocks == c.unlocks) {
                    layOut(database, c.changed);
                    left = databaseFiles(database);
                }
            };
            layer.afterOpen(change);
            layer.afterUnlock([&](const QString &file) {
                if (canonical(file) == canonical(database))
                    ++unlocks;
                change(file);
            });
            rows = readAll(database);
        }
        ASSERT_TRUE(left);
        expectUnchanged(database, *left);
        EXPECT_TRUE(*rows) << rows->error().errorDescription().toStdString();
        if (*rows) {
            EXPECT_EQ(texts(**rows), QStringList({"1:one", "2:two"}));
        }
        EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
    }
}

// Anything but a regular file where a sidecar should be: the library would wait for good opening a FIFO, and a copy
// that followed a link to a device would grow until the disk is full. The read ends at once with the reason, whether
// the file lies there before the read or takes a sidecar's place as the library opens the database in place; no file
// changes.
TEST_F(SQLiteSnapshotTest, SidecarsThatAreNoRegularFilesEndTheReadAtOnce)
{
    const LiveFiles live = liveFiles(path("live.db"));
    const QString rollback = path("rollback.db");
    createDatabase(rollback, Journal::Delete);
    const QByteArray rollbackMain = fileBytes(rollback).value_or(QByteArray());
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));

    enum class Odd { Fifo, Socket, LinkToZero, LinkToFolder };
    struct Case {
        const char *name;
        const QByteArray &main;
        std::optional<QByteArray> log, index; // the sidecars beside the odd one
        const char *suffix;                   // the odd one's
        Odd odd;
    };
    const Case cases[] = {
        {"log that is a FIFO, index", live.main, std::nullopt, live.index, "-wal", Odd::Fifo},
        {"index that is a FIFO, log", live.main, live.log, std::nullopt, "-shm", Odd::Fifo},
        {"journal that is a FIFO", rollbackMain, std::nullopt, std::nullopt, "-journal", Odd::Fifo},
        {"log linked to /dev/zero, index", live.main, std::nullopt, live.index, "-wal", Odd::LinkToZero},
        {"log linked to /dev/zero", live.main, std::nullopt, std::nullopt, "-wal", Odd::LinkToZero},
        {"journal linked to /dev/zero", rollbackMain, std::nullopt, std::nullopt, "-journal", Odd::LinkToZero},
        {"log linked to a folder, index", live.main, std::nullopt, live.index, "-wal", Odd::LinkToFolder},
        {"index that is a socket, log", live.main, live.log, std::nullopt, "-shm", Odd::Socket},
    };
    const auto makeOdd = [&](const QString &file, Odd odd) {
        const QByteArray name = nativePath(file);
        switch (odd) {
        case Odd::Fifo: return mkfifo(name.constData(), 0600) == 0;
        case Odd::Socket: return mknod(name.constData(), S_IFSOCK | 0600, 0) == 0;
        case Odd::LinkToZero: return symlink("/dev/zero", name.constData()) == 0;
        case Odd::LinkToFolder: return symlink(nativePath(folder).constData(), name.constData()) == 0;
        }
        return false;
    };
    int number = 0;
    for (const auto &c : cases) {
        for (const bool asOpened : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (asOpened ? ", as the library opens the database" : ""));
            const QString database = path(QStringLiteral("odd%1.db").arg(++number));
            const QString odd = database + QLatin1StringView(c.suffix);
            writeFile(database, c.main);
            if (c.log)
                writeFile(database + "-wal", *c.log);
            if (c.index)
                writeFile(database + "-shm", *c.index);
            // As the library opens the database, the odd file takes the place of a sidecar that was fine.
            const std::optional<QByteArray> fine =
                !asOpened || odd.endsWith("-journal") ? std::nullopt
                : odd.endsWith("-wal")                ? std::optional(live.log)
                                                      : std::optional(live.index);
            if (fine) {
                writeFile(odd, *fine);
            } else if (!asOpened) {
                ASSERT_TRUE(makeOdd(odd, c.odd));
            }
            const DatabaseFiles laidOut = databaseFiles(database);

            runBounded([&] {
                std::optional<DatabaseFiles> left;
                test::SQLiteFileLayer layer(SQLiteSnapshot::scratchParents() << m_work.path());
                layer.afterOpen([&](const QString &file) {
                    if (asOpened && !left && canonical(file) == canonical(database)) {
                        QFile::remove(odd);
                        ASSERT_TRUE(makeOdd(odd, c.odd));
                        left = databaseFiles(database);
                    }
                });
                const auto rows = readAll(database);
                expectUnchanged(database, left.value_or(laidOut));
                if (!asOpened) {
                    ASSERT_FALSE(rows) << texts(*rows).join(' ').toStdString();
                    EXPECT_EQ(rows.error(), SQLiteError("open", SQLITE_CANTOPEN,
                                                        QFileInfo(odd).fileName() + " is not a regular file",
                                                        Kind::Failed));
                }
            });
            EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
        }
    }
}

// A copy takes a regular file as it is, and nothing else: never through a link, never a FIFO, a socket or a device,
// whose copy would never end or end in nothing.
TEST_F(SQLiteSnapshotTest, CopiesRegularFilesOnly)
{
    const QString regular = path("regular");
    writeFile(regular, "SQLite format 3");
    const QString fifo = path("fifo");
    ASSERT_EQ(mkfifo(nativePath(fifo).constData(), 0600), 0);
    const QString socket = path("socket");
    ASSERT_EQ(mknod(nativePath(socket).constData(), S_IFSOCK | 0600, 0), 0);
    const QString linkToZero = path("link to zero");
    ASSERT_EQ(symlink("/dev/zero", nativePath(linkToZero).constData()), 0);
    const QString linkToRegular = path("link to regular");
    ASSERT_EQ(symlink(nativePath(regular).constData(), nativePath(linkToRegular).constData()), 0);
    ASSERT_TRUE(QDir().mkdir(path("copies")));

    runBounded([&] {
        for (const QString &source : {fifo, socket, linkToZero, linkToRegular, m_work.path()}) {
            SCOPED_TRACE(source.toStdString());
            const QString copy = path("copies/" + QFileInfo(source).fileName());
            EXPECT_NE(SQLiteSnapshot::copyFile(source, copy), 0);
            EXPECT_LE(QFileInfo(copy).size(), 0);
        }
        const QString copy = path("copies/regular");
        EXPECT_EQ(SQLiteSnapshot::copyFile(regular, copy), 0);
        EXPECT_EQ(fileBytes(copy), fileBytes(regular));
    });
}

// A database reached through a link is read as the file it leads to, with the sidecars beside that file, as the library
// itself opens it: a log with its index is read in place, one without from a copy. Neither the link nor the files it
// leads to change, and nothing is made beside the link.
TEST_F(SQLiteSnapshotTest, ADatabaseReachedThroughALinkIsReadWithTheSidecarsOfItsTarget)
{
    const LiveFiles live = liveFiles(path("live.db"));
    ASSERT_TRUE(QDir().mkdir(path("store")) && QDir().mkdir(path("elsewhere")));
    struct Case {
        const char *name;
        bool index;     // the log has its index beside it (a writer at work) or not (one that crashed)
        QStringList hops; // what the link in the store holds, then each further link in the store
    };
    const Case cases[] = {
        {"absolute link, log and index", true, {path("elsewhere/agent1.db")}},
        {"relative link, log without index", false, {"../elsewhere/agent2.db"}},
        {"link to a link, log and index", true, {"hop3.db", "../elsewhere/agent3.db"}},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const QString target = path(QStringLiteral("elsewhere/agent%1.db").arg(number));
        writeFile(target, live.main);
        writeFile(target + "-wal", live.log);
        if (c.index)
            writeFile(target + "-shm", live.index);
        const QString link = path(QStringLiteral("store/opencode%1.db").arg(number));
        QString from = link;
        for (const QString &hop : c.hops) {
            ASSERT_EQ(symlink(nativePath(hop).constData(), nativePath(from).constData()), 0);
            from = path("store/" + hop);
        }
        const DatabaseFiles targetFiles = databaseFiles(target);
        const DatabaseFiles linkFiles = databaseFiles(link);

        const test::SQLiteFileLayer layer;
        const auto rows = readAll(link);
        EXPECT_TRUE(rows) << rows.error().errorDescription().toStdString();
        if (rows) {
            EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two"}));
        }
        EXPECT_TRUE(layer.changes().isEmpty()) << layer.changes().join(u'\n').toStdString();
        expectUnchanged(target, targetFiles);
        expectUnchanged(link, linkFiles);
        EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
    }
}

// An index the reader may not open cannot be shared: the read goes to a private copy, which needs none, and changes
// nothing.
TEST_F(SQLiteSnapshotTest, ReadsALogWhoseIndexItMayNotOpenFromACopy)
{
    // Searchable by the user the check runs as, so that only the index's own mode denies it.
    const QTemporaryDir folder = testing::reachableTemporaryDir();
    const QString database = folder.filePath("index.db");
    sqlite3 *writer = nullptr;
    createDatabase(database, Journal::Wal);
    ASSERT_EQ(sqlite3_open(nativePath(database).constData(), &writer), SQLITE_OK);
    exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3, 'in the log');");
    const DatabaseFiles live = databaseFiles(database);
    sqlite3_close(writer);
    for (const auto &[suffix, file] : live) {
        if (file)
            writeFile(database + suffix, file->content);
    }
    ASSERT_TRUE(live.at("-shm"));
    ASSERT_EQ(chmod(nativePath(database + "-shm").constData(), 0), 0);
    const DatabaseFiles files = databaseFiles(database);
    // The user's own runtime folder, for the copy.
    const QString runtime = folder.filePath("runtime");
    ASSERT_EQ(mkdir(nativePath(runtime).constData(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(nativePath(runtime).constData(), testing::kNobody, testing::kNobody), 0);
    }

    testing::runAsUnprivilegedUser([&] {
        qputenv("XDG_RUNTIME_DIR", nativePath(runtime));
        const test::SQLiteFileLayer layer;
        const auto rows = readAll(database);
        ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
        EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two", "3:in the log"}));
        EXPECT_TRUE(layer.changes().isEmpty()) << layer.changes().join(u'\n').toStdString();
        SQLiteSharedCopies::shared().removeIdle();
    });
    expectUnchanged(database, files);
}

// Another program takes the lock between two statements of a read and holds it idle, as long as the wait for it
// lasts or longer: the read waits for it or reads a private copy, and gets every row whatever the timing.
TEST_F(SQLiteSnapshotTest, ALockTakenDuringAReadCostsNoRow)
{
    using namespace std::chrono_literals;
    const QString database = path("locked.db");
    createDatabase(database, Journal::Delete);
    const auto before = databaseFiles(database);
    for (const auto held : {100ms, 400ms, 1000ms}) {
        SCOPED_TRACE(held.count());
        // Each read meets the lock in place: the copy that the one before made is let go.
        SQLiteSharedCopies::shared().removeIdle();
        test::LockHolder holder(database, held);
        int runs = 0;
        const auto read = SQLiteSnapshot::read(database, [&](sqlite3 *db) -> Result<QStringList, SQLiteError> {
            auto first = SQLiteSnapshot::rows(db, "SELECT id, body FROM t WHERE id = 1");
            if (!first)
                return first.error();
            if (runs++ == 0) {
                EXPECT_TRUE(holder.take());
            }
            auto second = SQLiteSnapshot::rows(db, "SELECT id, body FROM t WHERE id = 2");
            if (!second)
                return second.error();
            return texts(*first) + texts(*second);
        });
        EXPECT_TRUE(read) << read.error().errorDescription().toStdString();
        if (read) {
            EXPECT_EQ(*read, QStringList({"1:one", "2:two"}));
        }
    }
    expectUnchanged(database, before);
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
}

TEST_F(SQLiteSnapshotTest, RecoversALogWithoutIndexFromAPrivateCopy)
{
    const QString database = path("crashed.db");
    createCrashedWriterDatabase(database);
    const auto before = databaseFiles(database);

    Opened opened;
    const auto rows = readAll(database, &opened);
    ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
    EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two", "3:in the log"}));
    EXPECT_TRUE(opened.file.startsWith(scratchParent() + '/')) << opened.file.toStdString();
    expectUnchanged(database, before);
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
}

TEST_F(SQLiteSnapshotTest, ParallelRecoveriesShareOneCopy)
{
    const QString database = path("crashed.db");
    createCrashedWriterDatabase(database);
    std::vector<QStringList> results(6);
    std::vector<Opened> opened(results.size());
    {
        std::vector<std::jthread> readers;
        for (size_t index = 0; index < results.size(); ++index)
            readers.emplace_back([&, index] {
                const auto rows = readAll(database, &opened[index]);
                results[index] = rows ? texts(*rows) : QStringList{rows.error().errorDescription()};
            });
    }
    for (size_t index = 0; index < results.size(); ++index) {
        EXPECT_EQ(results[index], QStringList({"1:one", "2:two", "3:in the log"}));
        EXPECT_TRUE(opened[index].file.startsWith(scratchParent() + '/')) << opened[index].file.toStdString();
        EXPECT_EQ(opened[index].file.toStdString(), opened[0].file.toStdString()) << "one copy";
    }
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
}

// A database that another program keeps locked is copied once for every read that finds it as it was copied, at once
// or one after another: only the first waits for the lock. Once it changed, the next read copies it anew, and the
// copy no longer current goes.
TEST_F(SQLiteSnapshotTest, ReadsOfALockedDatabaseShareOneCopyUntilItChanges)
{
    const QString database = path("locked.db");
    createDatabase(database, Journal::Delete);
    const auto before = databaseFiles(database);
    QString firstCopy;
    {
        HeldWriter lock(database, "BEGIN EXCLUSIVE", HeldWriter::Where::ChildProcess);
        ASSERT_TRUE(lock.ready());
        const test::SQLiteFileLayer layer;
        std::vector<Opened> opened(8);
        const auto read = [&](Opened &into) {
            const auto rows = readAll(database, &into);
            EXPECT_TRUE(rows) << rows.error().errorDescription().toStdString();
            if (rows) {
                EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two"}));
            }
        };
        read(opened[0]);
        read(opened[1]);
        {
            std::vector<std::jthread> readers;
            for (size_t index = 2; index < opened.size(); ++index)
                readers.emplace_back([&, index] { read(opened[index]); });
        }
        firstCopy = opened[0].file;
        EXPECT_TRUE(firstCopy.startsWith(scratchParent() + '/')) << firstCopy.toStdString();
        for (const Opened &each : opened)
            EXPECT_EQ(each.file.toStdString(), firstCopy.toStdString()) << "one copy";
        EXPECT_EQ(layer.opened()[canonical(database)], 1) << "the reads after the first skip the lock";
        EXPECT_TRUE(layer.changes().isEmpty()) << layer.changes().join(u'\n').toStdString();
    }
    expectUnchanged(database, before);

    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(nativePath(database).constData(), &writer), SQLITE_OK);
    exec(writer, "INSERT INTO t VALUES (3, 'three')");
    sqlite3_close(writer);
    HeldWriter lock(database, "BEGIN EXCLUSIVE", HeldWriter::Where::ChildProcess);
    ASSERT_TRUE(lock.ready());
    Opened opened;
    const auto rows = readAll(database, &opened);
    ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
    EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two", "3:three"}));
    EXPECT_TRUE(opened.file.startsWith(scratchParent() + '/')) << opened.file.toStdString();
    EXPECT_NE(opened.file.toStdString(), firstCopy.toStdString());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(firstCopy).path())) << "the copy no longer current is gone";
}

TEST_F(SQLiteSnapshotTest, CopyMatchesTheDatabaseAndIsPrivate)
{
    const QString database = path("crashed.db");
    createCrashedWriterDatabase(database);

    const auto snapshot = SQLiteSnapshot::copy(database);
    ASSERT_TRUE(snapshot) << snapshot.error().errorDescription().toStdString();
    EXPECT_EQ(QFileInfo(snapshot->path).fileName(), "crashed.db");
    EXPECT_EQ(QFileInfo(snapshot->path).path(), snapshot->folder);
    for (const char *suffix : {"", "-wal"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(fileBytes(snapshot->path + suffix), fileBytes(database + suffix));
        struct stat status {};
        ASSERT_EQ(stat(nativePath(snapshot->path + suffix).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    snapshot->remove();
    EXPECT_FALSE(QFileInfo::exists(snapshot->folder));
}

// The runtime folder is a small memory file system: a database too large for it is copied to the disk folder.
TEST_F(SQLiteSnapshotTest, CopyGoesOnToTheNextParentWhenOneHasNoRoom)
{
    const QString database = path("crashed.db");
    createCrashedWriterDatabase(database);
    static QString full;
    full = scratchParent();
    const QString roomy = path("disk");
    const QString parents[] = {full, roomy};
    const SQLiteSnapshot::FileCopier fullFirst = [](const QString &from, const QString &to) {
        return to.startsWith(full + u'/') ? ENOSPC : SQLiteSnapshot::copyFile(from, to);
    };
    const auto snapshot = SQLiteSnapshot::copy(database, parents, fullFirst);
    ASSERT_TRUE(snapshot) << snapshot.error().errorDescription().toStdString();
    EXPECT_TRUE(snapshot->path.startsWith(roomy + u'/')) << snapshot->path.toStdString();
    EXPECT_EQ(fileBytes(snapshot->path), fileBytes(database));
    EXPECT_TRUE(scratchEntries().isEmpty()) << "the failed copy is removed";
    snapshot->remove();

    // Any other failure is the answer: a source that cannot be read is no better on another disk.
    static int calls;
    calls = 0;
    const SQLiteSnapshot::FileCopier denied = [](const QString &, const QString &) {
        ++calls;
        return EACCES;
    };
    const auto refused = SQLiteSnapshot::copy(database, parents, denied);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SQLiteError::Kind::Permission);
    EXPECT_EQ(calls, 1);
    const auto nowhere = SQLiteSnapshot::copy(database, std::span(parents, 1), fullFirst);
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().message.contains(QStringLiteral("copying for recovery failed")))
        << nowhere.error().message.toStdString();
}

TEST_F(SQLiteSnapshotTest, GivesUpOnADatabaseThatChangesDuringEveryImmutableRead)
{
    const QString database = path("busy.db");
    createDatabase(database, Journal::Wal);
    int calls = 0;
    const auto result = SQLiteSnapshot::read(database, [&](sqlite3 *db) {
        ++calls;
        const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000 + calls, 0}};
        utimensat(AT_FDCWD, nativePath(database).constData(), times, 0);
        return SQLiteSnapshot::rows(db, kSelectAll);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(result.error(),
              SQLiteError("read", 5, "the database kept changing while it was read", Kind::Busy));
}

TEST_F(SQLiteSnapshotTest, StatementFailuresAreReturnedWithoutACopy)
{
    const QString database = path("plain.db");
    createDatabase(database, Journal::Delete);
    struct Case {
        const char *sql;
        QStringList bindings;
        const char *operation;
        int code;
    };
    const Case cases[] = {
        {"SELEC id FROM t", {}, "prepare", SQLITE_ERROR},
        {"SELECT id FROM missing_table", {}, "prepare", SQLITE_ERROR},
        {"SELECT abs(-9223372036854775807 - 1)", {}, "step", SQLITE_ERROR},
        {"SELECT id FROM t WHERE id = ?", {"1", "2"}, "bind", SQLITE_RANGE},
        {"  -- nothing", {}, "prepare", SQLITE_MISUSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        const auto rows = SQLiteSnapshot::read(database, c.sql, c.bindings);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().operation, c.operation);
        EXPECT_EQ(rows.error().code, c.code);
        EXPECT_EQ(rows.error().kind, Kind::Failed);
    }
    EXPECT_FALSE(QFileInfo::exists(scratchParent()));
}

TEST_F(SQLiteSnapshotTest, UnreadableFilesFailWithOneClearError)
{
    const auto missing = readAll(path("missing.db"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(), "SQLite open failed (14): missing.db: No such file or directory");

    // The read-only attempt and the copy both find no database; the user is told both.
    QByteArray garbage(4096, '\x5a');
    writeFile(path("corrupt.db"), garbage);
    const auto corrupt = readAll(path("corrupt.db"));
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error(), SQLiteError("recover", SQLITE_NOTADB,
                                           "file is not a database; then file is not a database", Kind::Recovery));
    EXPECT_EQ(fileBytes(path("corrupt.db")), garbage);
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();

    // A log sidecar that is a folder is no log.
    const QString odd = path("odd.db");
    createDatabase(odd, Journal::Wal);
    ASSERT_TRUE(QDir().mkdir(odd + "-wal"));
    const auto oddRead = readAll(odd);
    ASSERT_FALSE(oddRead);
    EXPECT_EQ(oddRead.error(), SQLiteError("open", 14, "odd.db-wal is not a regular file", Kind::Failed));
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();

    // Opening a FIFO would wait for a writer that never comes.
    ASSERT_EQ(mkfifo(nativePath(path("fifo.db")).constData(), 0600), 0);
    const auto fifo = readAll(path("fifo.db"));
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), SQLiteError("open", 14, "fifo.db is not a regular file", Kind::Failed));
}

TEST_F(SQLiteSnapshotTest, DeniedDatabaseIsAPermissionError)
{
    // Searchable by the user the check runs as, so that only the database's own mode denies it.
    const QTemporaryDir folder = testing::reachableTemporaryDir();
    const QString database = folder.filePath("denied.db");
    createDatabase(database, Journal::Delete);
    ASSERT_EQ(chmod(nativePath(database).constData(), 0), 0);
    testing::runAsUnprivilegedUser([&] {
        const auto rows = readAll(database);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), SQLiteError("open", 3, "denied.db: Permission denied", Kind::Permission));
    });
}

TEST(SQLiteSnapshotURI, EscapesEverythingThatCouldChangeItsMeaning)
{
    struct Case {
        QString path;
        QString uri;
    };
    const Case cases[] = {
        {"/home/u/.crush/crush.db", "file:/home/u/.crush/crush.db?mode=ro"},
        {"/a/b?mode=rw&x#frag.db", "file:/a/b%3Fmode=rw&x%23frag.db?mode=ro"},
        {"/a/100%41 done.db", "file:/a/100%2541%20done.db?mode=ro"},
        {QString::fromUtf8("/a/caf\xc3\xa9.db"), "file:/a/caf%C3%A9.db?mode=ro"},
        {"//server/x.db", "file:////server/x.db?mode=ro"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SQLiteSnapshot::uri(c.path, u"mode=ro"), c.uri) << c.path.toStdString();
}

TEST_F(SQLiteSnapshotTest, ReadsDatabasesWhosePathsLookLikeURIParts)
{
    const QString folder = path(QString::fromUtf8("we?ird #dir %41 \xc3\xa9"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Journal journal : {Journal::Delete, Journal::Wal}) {
        SCOPED_TRACE(journal == Journal::Wal ? "immutable" : "read-only");
        const QString database = folder + (journal == Journal::Wal ? "/a?b#c%25d.db" : "/a?mode=rwc&x.db");
        createDatabase(database, journal);
        Opened opened;
        const auto rows = readAll(database, &opened);
        ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
        EXPECT_EQ(texts(*rows), QStringList({"1:one", "2:two"}));
        EXPECT_EQ(canonical(opened.file), canonical(database));
        EXPECT_TRUE(opened.readOnly);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_F(SQLiteSnapshotTest, RowsKeepNullsAndGiveValuesAsText)
{
    const QString database = path("values.db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(nativePath(database).constData(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE v(a, b, c); INSERT INTO v VALUES (NULL, 42, 1.5), ('x', -7, 'caf\xc3\xa9'), ('', 0, NULL);");
    sqlite3_close(db);

    const auto rows = SQLiteSnapshot::read(database, "SELECT a, b, c FROM v WHERE rowid < ? ORDER BY rowid", {"3"});
    ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0), SQLiteSnapshot::Row({std::nullopt, "42", "1.5"}));
    EXPECT_EQ(rows->at(1), SQLiteSnapshot::Row({"x", "-7", QString::fromUtf8("caf\xc3\xa9")}));

    const auto lastRow = SQLiteSnapshot::read(database, "SELECT a, c FROM v WHERE a = ?", {""});
    ASSERT_TRUE(lastRow);
    EXPECT_EQ(lastRow->at(0), SQLiteSnapshot::Row({QString(""), std::nullopt}));
}

TEST_F(SQLiteSnapshotTest, KeyValueLookupTakesTheFirstNonNullValue)
{
    const QString database = path("state.vscdb");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(nativePath(database).constData(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE ItemTable(key TEXT, value BLOB);"
             "INSERT INTO ItemTable VALUES ('k', NULL), ('k', x'00ff'), ('k', 'later'),"
             "  ('text', '{\"a\":1}'), ('empty', x''), ('null', NULL);");
    sqlite3_close(db);

    struct Case {
        const char *key;
        std::optional<QByteArray> value;
    };
    const Case cases[] = {
        {"k", QByteArray("\x00\xff", 2)},
        {"text", QByteArray("{\"a\":1}")},
        {"empty", QByteArray()},
        {"null", std::nullopt},
        {"absent", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const auto value = SQLiteSnapshot::value(database, u"ItemTable", QString::fromLatin1(c.key));
        ASSERT_TRUE(value) << value.error().errorDescription().toStdString();
        EXPECT_EQ(*value, c.value);
    }
    // Copied once, with the parser's padding: the document is parsed where it lies.
    const auto document = SQLiteSnapshot::value(database, u"ItemTable", "text");
    ASSERT_TRUE(document && *document);
    EXPECT_TRUE(json::detail::hasPadding(**document));

    // A table name is only ever a name.
    const auto injected = SQLiteSnapshot::value(database, u"ItemTable WHERE 1; --", "k");
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().operation, "prepare");
}

TEST_F(SQLiteSnapshotTest, ScratchFolderIsPrivateAndTightensItsParent)
{
    ASSERT_TRUE(QDir().mkdir(scratchParent()));
    ASSERT_EQ(chmod(nativePath(scratchParent()).constData(), 0755), 0);

    const auto folder = SQLiteSnapshot::makeScratchFolder();
    ASSERT_TRUE(folder) << folder.error().errorDescription().toStdString();
    EXPECT_EQ(QFileInfo(*folder).path(), scratchParent());
    EXPECT_TRUE(QFileInfo(*folder).fileName().startsWith("copy."));
    struct stat status {};
    ASSERT_EQ(lstat(nativePath(scratchParent()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(nativePath(*folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    SQLiteSnapshot{QString(), *folder}.remove();
    EXPECT_FALSE(QFileInfo::exists(*folder));
}

TEST_F(SQLiteSnapshotTest, ScratchParentThatIsNotOursIsRefused)
{
    const QString elsewhere = path("elsewhere");
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, scratchParent()));

    const auto linked = SQLiteSnapshot::makeScratchFolder();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), SQLiteError("snapshot", 14,
                                          "cannot use (not a folder of ours) the scratch folder " + scratchParent()
                                              + ": Too many levels of symbolic links",
                                          Kind::Recovery));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // A read that needs a copy fails with that error, and nothing is written anywhere.
    const QString database = path("crashed.db");
    createCrashedWriterDatabase(database);
    const auto rows = readAll(database);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), linked.error());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(SQLiteSnapshotTest, ScratchParentOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_TRUE(QDir().mkdir(scratchParent()));
    ASSERT_EQ(chown(nativePath(scratchParent()).constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(nativePath(scratchParent()).constData(), 0777), 0);

    const auto folder = SQLiteSnapshot::makeScratchFolder();
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message.startsWith("cannot use (not a folder of ours) the scratch folder "))
        << folder.error().message.toStdString();
    struct stat status {};
    ASSERT_EQ(lstat(nativePath(scratchParent()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0777u); // refused, not "fixed"
    EXPECT_TRUE(scratchEntries().isEmpty());
}

TEST_F(SQLiteSnapshotTest, EmptyScratchParentIsRemovedAtExitAndOneInUseStays)
{
    const QString database = path("crashed.db");
    createCrashedWriterDatabase(database);
    ASSERT_TRUE(readAll(database));
    ASSERT_TRUE(QFileInfo::exists(scratchParent()));
    EXPECT_TRUE(scratchEntries().isEmpty());

    const auto held = SQLiteSnapshot::makeScratchFolder();
    ASSERT_TRUE(held);
    SQLiteSnapshot::removeEmptyScratchParents();
    EXPECT_TRUE(QFileInfo::exists(*held));

    SQLiteSnapshot{QString(), *held}.remove();
    SQLiteSnapshot::removeEmptyScratchParents();
    EXPECT_FALSE(QFileInfo::exists(scratchParent()));
    // The next read makes it again.
    ASSERT_TRUE(readAll(database));
    EXPECT_TRUE(QFileInfo::exists(scratchParent()));
}

TEST_F(SQLiteSnapshotTest, ScratchParentIsPerUser)
{
    EXPECT_EQ(SQLiteSnapshot::scratchParent(), scratchParent());

    const QString fallback = QDir::tempPath() + "/Kestrune-SQLite-" + QString::number(getuid());
    ASSERT_EQ(chmod(nativePath(m_runtime.path()).constData(), 0755), 0);
    EXPECT_EQ(SQLiteSnapshot::scratchParent(), fallback);
    qputenv("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(SQLiteSnapshot::scratchParent(), fallback);
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SQLiteSnapshot::scratchParent(), fallback);
}

TEST_F(SQLiteSnapshotTest, SweepRemovesOldEntriesWithoutFollowingLinks)
{
    const QString parent = path("parent");
    const QString outside = path("outside");
    ASSERT_TRUE(QDir().mkpath(parent + "/copy.old/nested"));
    writeFile(parent + "/copy.old/nested/crush.db", "x");
    writeFile(parent + "/stray", "x");
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + "/keep.db", "x");
    ASSERT_TRUE(QFile::link(outside, parent + "/copy.link"));
    const QStringList all = {"copy.link", "copy.old", "stray"};
    const auto entries = [&] {
        return QDir(parent).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };

    SQLiteSnapshot::sweepScratchFolder(parent, Date::now());
    EXPECT_EQ(entries(), all);
    SQLiteSnapshot::sweepScratchFolder(parent, Date::now().addingSeconds(3500));
    EXPECT_EQ(entries(), all);

    SQLiteSnapshot::sweepScratchFolder(parent, Date::now().addingSeconds(7200));
    EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.db"));

    SQLiteSnapshot::sweepScratchFolder(path("no such parent"), Date::now()); // nothing to do, no failure
}

} // namespace
} // namespace kestrune
