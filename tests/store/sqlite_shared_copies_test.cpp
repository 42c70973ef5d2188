#include "store/sqlite_shared_copies.h"

#include "sqlite_error_printer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Lease = SQLiteSharedCopies::Lease;

void exec(const QString &database, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// The folder that holds a copy, which goes with it.
QString folderOf(const Lease &lease)
{
    return QFileInfo(lease.path()).path();
}

// Polls for a condition that a thread of the copies brings about; false when it never came.
template<typename Condition>
bool eventually(Condition condition)
{
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class SQLiteSharedCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        ASSERT_TRUE(QDir().mkdir(scratch()));
    }

    [[nodiscard]] QString path(const QString &name) const { return m_work.filePath(name); }
    [[nodiscard]] QString scratch() const { return m_work.filePath(QStringLiteral("scratch")); }
    [[nodiscard]] QStringList scratchEntries() const
    {
        return QDir(scratch()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // A write-ahead-log database whose rows are in its log, which a copy takes with it.
    QString database(const QString &name)
    {
        const QString file = path(name);
        exec(file, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);");
        return file;
    }

    // Copies the database into the test's scratch folder, counting the copies made.
    [[nodiscard]] SQLiteSharedCopies::Maker copier(const QString &database, std::chrono::milliseconds slow = 0ms)
    {
        return [this, database, slow] {
            ++m_made;
            std::this_thread::sleep_for(slow);
            const QString parents[] = {scratch()};
            return SQLiteSnapshot::copy(database, parents, &SQLiteSnapshot::copyFile);
        };
    }

    // A lease on the copy of the database, made by copier() if need be.
    std::optional<Lease> take(SQLiteSharedCopies &copies, const QString &database)
    {
        auto lease = copies.take(database, copier(database));
        EXPECT_TRUE(lease) << lease.error().errorDescription().toStdString();
        if (!lease)
            return std::nullopt;
        return std::move(*lease);
    }

    QTemporaryDir m_work;
    std::atomic<int> m_made{0};
};

// Reads at once and one after another of a database that stays as it was copied take the one copy, made once, its log
// applied; a change to the database makes a new one, and the one no longer current goes once no read holds it.
TEST_F(SQLiteSharedCopiesTest, OneCopyPerStateOfTheDatabase)
{
    const auto copies = SQLiteSharedCopies::make({1h, 4});
    const QString db = database("shared.db");
    EXPECT_FALSE(copies->current(db)) << "nothing was copied yet";

    std::vector<QString> paths(8);
    {
        std::vector<std::jthread> readers;
        for (QString &taken : paths)
            readers.emplace_back([&] {
                // Slow, so that the other reads come while it is being made.
                const auto lease = copies->take(db, copier(db, 100ms));
                ASSERT_TRUE(lease) << lease.error().errorDescription().toStdString();
                EXPECT_TRUE(lease->isShared());
                taken = lease->path();
            });
    }
    EXPECT_EQ(m_made, 1);
    EXPECT_EQ(std::set<QString>(paths.begin(), paths.end()).size(), 1u);
    // The log is in the copy's main file now: read-only readers need no index.
    EXPECT_FALSE(QFileInfo::exists(paths[0] + "-wal"));

    auto held = copies->current(db);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->path().toStdString(), paths[0].toStdString());
    EXPECT_EQ(take(*copies, db)->path().toStdString(), paths[0].toStdString());
    EXPECT_EQ(m_made, 1);

    exec(db, "INSERT INTO t VALUES (2)");
    EXPECT_FALSE(copies->current(db)) << "a changed database has no current copy";
    const auto changed = take(*copies, db);
    ASSERT_TRUE(changed);
    EXPECT_EQ(m_made, 2);
    EXPECT_NE(changed->path().toStdString(), paths[0].toStdString());
    // The copy no longer current stays for the read that holds it, and goes with it.
    EXPECT_TRUE(QFileInfo::exists(paths[0]));
    held.reset();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(paths[0]).path()));
    EXPECT_EQ(scratchEntries().size(), 1);
}

// Kept copies are bounded in number and in time: the one unused longest makes room for another (with all of them in use,
// a copy is its read's alone), and each goes once no read has used it for the idle time, while one in use stays.
TEST_F(SQLiteSharedCopiesTest, KeepsAFewCopiesForAShortWhile)
{
    const QString first = database("first.db");
    const QString second = database("second.db");
    const QString third = database("third.db");
    {
        const auto copies = SQLiteSharedCopies::make({1h, 2});
        std::optional<Lease> firstLease = take(*copies, first);
        const QString firstFolder = folderOf(*firstLease);
        firstLease.reset();
        const std::optional<Lease> secondLease = take(*copies, second);
        const std::optional<Lease> thirdLease = take(*copies, third);
        EXPECT_TRUE(thirdLease->isShared());
        EXPECT_FALSE(QFileInfo::exists(firstFolder)) << "the one unused longest made room";
        std::optional<Lease> alone = take(*copies, first);
        EXPECT_FALSE(alone->isShared());
        const QString aloneFolder = folderOf(*alone);
        alone.reset();
        EXPECT_FALSE(QFileInfo::exists(aloneFolder));
    }
    EXPECT_TRUE(scratchEntries().isEmpty()) << "the copies go with their owner";

    const auto copies = SQLiteSharedCopies::make({200ms, 4});
    std::optional<Lease> inUse = take(*copies, first);
    std::optional<Lease> unused = take(*copies, second);
    const QString inUseFolder = folderOf(*inUse);
    const QString unusedFolder = folderOf(*unused);
    unused.reset();
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(unusedFolder); }));
    EXPECT_TRUE(QFileInfo::exists(inUseFolder));
    inUse.reset();
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(inUseFolder); }));
}

// At quit the copies go: those unused at once, one in use when its read lets go, and the reads after have copies of
// their own.
TEST_F(SQLiteSharedCopiesTest, StopRemovesEveryCopyAndKeepsNoMore)
{
    const auto copies = SQLiteSharedCopies::make({1h, 4});
    const QString first = database("first.db");
    const QString second = database("second.db");
    std::optional<Lease> unused = take(*copies, first);
    const QString unusedFolder = folderOf(*unused);
    unused.reset();
    std::optional<Lease> inUse = take(*copies, second);

    copies->stop();
    EXPECT_FALSE(QFileInfo::exists(unusedFolder));
    EXPECT_TRUE(QFileInfo::exists(inUse->path()));
    EXPECT_FALSE(copies->waitUntilRemoved(std::chrono::steady_clock::now() + 10ms));
    EXPECT_FALSE(copies->current(second));
    std::optional<Lease> later = take(*copies, first);
    EXPECT_FALSE(later->isShared());
    EXPECT_EQ(scratchEntries().size(), 2);
    later.reset();
    inUse.reset();
    EXPECT_TRUE(copies->waitUntilRemoved(std::chrono::steady_clock::now() + 30s));
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();
}

// A copy whose log cannot be applied (it is no database) is its read's alone, and a failure to copy is the read's.
TEST_F(SQLiteSharedCopiesTest, ACopyThatCannotBeSharedIsTheReadsAlone)
{
    const auto copies = SQLiteSharedCopies::make({1h, 4});
    const QString garbage = path("garbage.db");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    std::optional<Lease> alone = take(*copies, garbage);
    EXPECT_FALSE(alone->isShared());
    EXPECT_FALSE(copies->current(garbage));
    alone.reset();
    EXPECT_TRUE(scratchEntries().isEmpty()) << scratchEntries().join(' ').toStdString();

    const SQLiteError failure("snapshot", 10, "copying for recovery failed: x", SQLiteError::Kind::Recovery);
    const auto failed = copies->take(garbage, [&]() -> Result<SQLiteSnapshot, SQLiteError> { return failure; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), failure);
    EXPECT_TRUE(copies->waitUntilRemoved(std::chrono::steady_clock::now() + 30s));
}

} // namespace
} // namespace kestrune
