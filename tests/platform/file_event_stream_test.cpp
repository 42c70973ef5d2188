/*
 * Exercises the folder watcher on real folders in a temporary directory. The fixture starts a
 * stream whose handlers write batches, vanished trees and limit reports into its members; a test
 * then changes the disk, pumps the event loop until something is recorded, and checks the paths
 * and the number of watches. The cases cover batching, folders that come and go, limits of depth,
 * name and number, and an overflow of the kernel's queue. Where silence is expected, the test
 * pumps for longer than the stream's latency before it looks.
 */
#include "platform/file_event_stream.h"

#include "../event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::pumpEvents;
using testing::pumpUntil;

// Creates the file if it is missing, but not its folder. The file is closed on return, so the
// bytes are written out by then. A failed assertion leaves only this helper, not the test that
// called it.
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

// The handlers refer to the fixture's members. Each test holds its stream in a local variable, so
// the stream is gone before those members are.
class FileEventStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    void makeFolder(const QString &relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    std::unique_ptr<FileEventStream> startStream(std::vector<FileEventStream::Tree> trees, qsizetype budget = 1000,
                                                 std::chrono::milliseconds latency = 50ms)
    {
        FileEventStream::Handlers handlers;
        handlers.events = [this](const QStringList &paths) { m_batches.push_back(paths); };
        handlers.treeGone = [this](const QString &tree) { m_gone.append(tree); };
        handlers.limitReached = [this] { ++m_limitReports; };
        auto stream = std::make_unique<FileEventStream>(std::move(trees), FileEventStream::Options{latency, budget},
                                                        std::move(handlers));
        // A fatal assertion cannot be used in a function that returns a value, so a failed start
        // is recorded and the test goes on.
        EXPECT_TRUE(stream->start());
        return stream;
    }

    // Joins the batches in order and keeps repeats, for checks that should not depend on how
    // events were split into batches.
    QStringList allPaths() const
    {
        QStringList paths;
        for (const QStringList &batch : m_batches)
            paths += batch;
        return paths;
    }

    QTemporaryDir m_dir;
    std::vector<QStringList> m_batches;
    QStringList m_gone;
    int m_limitReports = 0;
};

TEST_F(FileEventStreamTest, CoalescesABurstOfAppendsIntoOneBatch)
{
    makeFolder("store");
    // A longer latency than elsewhere, so that a slow machine still writes the burst within it.
    const auto stream = startStream({{path("store")}}, 1000, 250ms);
    QFile file(path("store/session.jsonl"));
    // Unbuffered, so each of the 1000 lines is a write of its own instead of part of a few large
    // ones.
    ASSERT_TRUE(file.open(QIODevice::Append | QIODevice::Unbuffered));
    for (int line = 0; line < 1000; ++line)
        file.write("{\"line\":1}\n");

    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    // Longer than the latency of 250 ms, so that a second batch would have arrived by now.
    pumpEvents(300);
    ASSERT_EQ(m_batches.size(), 1u);
    EXPECT_EQ(m_batches[0], QStringList{path("store/session.jsonl")});
}

TEST_F(FileEventStreamTest, WatchesSubFoldersAsTheyAppear)
{
    makeFolder("store");
    const auto stream = startStream({{path("store")}});
    // Folders made in one go: the deeper ones may exist before the watch on their parent is added.
    makeFolder("store/2025/01/02");
    pumpEvents(100);
    // Making the folders may be reported too; dropping those batches lets the next wait end on the
    // append alone.
    m_batches.clear();

    append(path("store/2025/01/02/rollout.jsonl"), "{}\n");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    EXPECT_TRUE(allPaths().contains(path("store/2025/01/02/rollout.jsonl")));
}

TEST_F(FileEventStreamTest, KeepsToTheTreeDepthAndSkipsGitAndNodeModules)
{
    makeFolder("store/project/sub");
    makeFolder("store/.git/objects");
    makeFolder("store/node_modules/x");
    // Depth 1 takes in the tree's folder and its direct children. The folder sub lies at depth 2,
    // while .git and node_modules are within the depth and left out by name.
    const auto stream = startStream({{path("store"), 1}});
    EXPECT_EQ(stream->watchCount(), 2); // store and store/project

    append(path("store/project/sub/deep.jsonl"), "{}\n");
    append(path("store/.git/objects/pack"), "x");
    pumpEvents(150);
    EXPECT_TRUE(m_batches.empty());

    // A write at the allowed depth is still reported, so the silence above was not that of a dead
    // stream.
    append(path("store/project/session.jsonl"), "{}\n");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
}

TEST_F(FileEventStreamTest, WatchesOnlyTheNamedFoldersAtTheDeepestLevel)
{
    makeFolder("store/project/session/subagents");
    makeFolder("store/project/session/tool-results");
    // Depth counts from store: project is 1, session 2 and subagents 3. The name applies at level
    // 3 only, so tool-results gets no watch although project and session do.
    FileEventStream::Tree tree{path("store"), 3, QStringLiteral("subagents")};
    const auto stream = startStream({tree});
    EXPECT_EQ(stream->watchCount(), 4); // store, project, session and its sub-agent folder

    makeFolder("store/project/later/subagents");
    makeFolder("store/project/later/other");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    // The 4 from before, later and its subagents; the folder other has the wrong name for its
    // level.
    EXPECT_EQ(stream->watchCount(), 6);
    m_batches.clear();
    append(path("store/project/later/subagents/agent.jsonl"), "{}\n");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    EXPECT_TRUE(allPaths().contains(path("store/project/later/subagents/agent.jsonl")));
}

TEST_F(FileEventStreamTest, ScansOnlyTheNewestDeepFoldersAndWatchesOthersWhenAsked)
{
    makeFolder("store/project/old/subagents");
    makeFolder("store/project/new/subagents");
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("store/project/old")).constData(), times, 0), 0);
    // The last two values limit the scan: of the folders at depth 2, which are old and new, only
    // the 1 modified last is entered.
    FileEventStream::Tree tree{path("store"), 3, QStringLiteral("subagents"), 2, 1};
    const auto stream = startStream({tree});
    EXPECT_EQ(stream->watchCount(), 4); // store, project, the newest session folder and its sub-agent folder

    append(path("store/project/old/subagents/agent.jsonl"), "{}\n");
    pumpEvents(150);
    EXPECT_TRUE(m_batches.empty());

    // Adds old and its subagents, 4 + 2 = 6. The two calls after it, for a folder that does not
    // exist and one outside the tree, add nothing.
    stream->watchFolder(path("store/project/old"));
    stream->watchFolder(path("store/project/missing"));
    stream->watchFolder(path("elsewhere/old"));
    EXPECT_EQ(stream->watchCount(), 6);
    append(path("store/project/old/subagents/agent.jsonl"), "{}\n");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    EXPECT_EQ(allPaths(), QStringList{path("store/project/old/subagents/agent.jsonl")});
}

TEST_F(FileEventStreamTest, ForgetsFoldersMovedOutOfTheTree)
{
    makeFolder("store/project");
    const auto stream = startStream({{path("store")}});
    // An inotify watch follows the folder, not its path, so it would go on reporting from the new
    // place under the old name unless the stream removed it.
    ASSERT_TRUE(QDir().rename(path("store/project"), path("elsewhere")));
    // The move itself is reported; wait for that batch so that a busy machine cannot deliver it late.
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    pumpEvents(100);
    EXPECT_EQ(stream->watchCount(), 1);
    m_batches.clear();

    append(path("elsewhere/session.jsonl"), "{}\n");
    pumpEvents(150);
    EXPECT_TRUE(m_batches.empty());
}

TEST_F(FileEventStreamTest, ReportsATreeWhoseFolderWasDeleted)
{
    makeFolder("store/project");
    const auto stream = startStream({{path("store")}});
    ASSERT_TRUE(QDir(path("store")).removeRecursively());
    ASSERT_TRUE(pumpUntil([&] { return !m_gone.isEmpty(); }));
    EXPECT_EQ(m_gone, QStringList{path("store")});
    EXPECT_EQ(stream->watchCount(), 0);
}

TEST_F(FileEventStreamTest, SpendsALimitedBudgetOnTheNewestFoldersAndReportsItOnce)
{
    // Modification times a, b, c: oldest to newest.
    for (const auto &[folder, seconds] : {std::pair{"store/a", 1000}, {"store/c", 3000}, {"store/b", 2000}}) {
        makeFolder(folder);
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        // Sets both access and modification time, so the order of age does not depend on the order
        // in which the folders are made.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(folder)).constData(), times, 0), 0);
    }
    // A budget of 3 pays for store, c (3000) and b (2000); a (1000) is the oldest and goes
    // without.
    const auto stream = startStream({{path("store")}}, 3);
    EXPECT_EQ(stream->watchCount(), 3);
    EXPECT_FALSE(stream->isComplete());
    // The watch on store reports the new folder, but the budget is already spent: neither the
    // watches nor the limit reports grow.
    makeFolder("store/d");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    pumpEvents(100);
    EXPECT_EQ(stream->watchCount(), 3);
    EXPECT_EQ(m_limitReports, 1);

    m_batches.clear();
    // Written before the file in c, so an event from a would be in the queue ahead of the one the
    // test waits for.
    append(path("store/a/old.jsonl"), "{}\n");
    append(path("store/c/new.jsonl"), "{}\n");
    ASSERT_TRUE(pumpUntil([&] { return !m_batches.empty(); }));
    EXPECT_EQ(allPaths(), QStringList{path("store/c/new.jsonl")});
}

TEST_F(FileEventStreamTest, QueueOverflowReportsTheWholeTree)
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    // Text that is no number gives 0, which is skipped like a limit too large to fill in a test.
    const int queueLimit = limitFile.readAll().trimmed().toInt();
    if (queueLimit <= 0 || queueLimit > 100000)
        GTEST_SKIP() << "queue limit " << queueLimit;

    makeFolder("store");
    const auto stream = startStream({{path("store")}});
    // Alternating files, because the kernel merges a repeat of the event just queued.
    QFile first(path("store/a")), second(path("store/b"));
    ASSERT_TRUE(first.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Each round makes two writes and the event loop is not pumped meanwhile. A limit of 1000
    // gives 511 rounds and 1022 writes, just over what the queue holds.
    for (int write = 0; write <= queueLimit / 2 + 10; ++write) {
        first.write("x", 1);
        second.write("y", 1);
    }
    // Which events were lost cannot be known, so the path of the tree itself stands for everything
    // below it.
    ASSERT_TRUE(pumpUntil([&] { return allPaths().contains(path("store")); }));
    EXPECT_EQ(stream->watchCount(), 1);
}

} // namespace
} // namespace kestrune
