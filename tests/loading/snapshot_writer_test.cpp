#include "loading/snapshot_writer.h"

#include "loading/sidebar_snapshot.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrune {
namespace {

using Agent::Project;

ino_t inodeOf(const QString &path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_ino;
}

// A clock the test moves and a scheduler that only records: the test runs the writes itself.
class SnapshotWriterTest : public testing::Test {
protected:
    struct Scheduled {
        double delay;
        std::function<void()> task;
    };

    SnapshotWriter makeWriter(std::optional<QString> path)
    {
        return SnapshotWriter(
            std::move(path),
            [this](double delay, std::function<void()> task) { m_scheduled.push_back({delay, std::move(task)}); },
            [this] { return m_now; });
    }

    static std::shared_ptr<const std::vector<Project>> listOf(const QString &path)
    {
        return std::make_shared<const std::vector<Project>>(std::vector{Project(path, path, nullptr, {}, true)});
    }

    std::optional<QString> savedPath()
    {
        const auto read =
            SidebarSnapshot::readFile(m_path, [] { return std::make_shared<const std::vector<Project>>(); });
        if (!read || read->size() != 1)
            return std::nullopt;
        return read->front().path;
    }

    QTemporaryDir m_root;
    QString m_path = m_root.filePath("kestrune/Sidebar-v2.bin");
    Date m_now = Date(1000);
    std::vector<Scheduled> m_scheduled;
};

TEST_F(SnapshotWriterTest, FirstSaveIsWrittenAtOnceLaterOnesWaitForTheirSlot)
{
    SnapshotWriter writer = makeWriter(m_path);
    writer.save(listOf("/first"));
    ASSERT_EQ(m_scheduled.size(), 1u);
    EXPECT_EQ(m_scheduled[0].delay, 0);
    m_scheduled[0].task();
    EXPECT_EQ(savedPath(), QStringLiteral("/first"));

    // 10 s after that write the next one waits 20 s; saves meanwhile only replace the waiting list.
    m_now = m_now.addingSeconds(10);
    writer.save(listOf("/second"));
    writer.save(listOf("/third"));
    m_now = m_now.addingSeconds(5);
    writer.save(listOf("/fourth"));
    ASSERT_EQ(m_scheduled.size(), 2u);
    EXPECT_DOUBLE_EQ(m_scheduled[1].delay, 20);
    EXPECT_EQ(savedPath(), QStringLiteral("/first"));
    m_now = m_now.addingSeconds(15);
    m_scheduled[1].task();
    EXPECT_EQ(savedPath(), QStringLiteral("/fourth"));

    // Long after the last write the next save goes out at once again.
    m_now = m_now.addingSeconds(100);
    writer.save(listOf("/later"));
    ASSERT_EQ(m_scheduled.size(), 3u);
    EXPECT_EQ(m_scheduled[2].delay, 0);
}

TEST_F(SnapshotWriterTest, QuitFlushWritesTheWaitingListAndTheDelayedWriteThenFindsNothing)
{
    SnapshotWriter writer = makeWriter(m_path);
    writer.save(listOf("/first"));
    m_scheduled[0].task();
    writer.save(listOf("/waiting"));
    ASSERT_EQ(m_scheduled.size(), 2u);

    EXPECT_TRUE(writer.flush()); // the quit path, whatever the slot
    EXPECT_EQ(savedPath(), QStringLiteral("/waiting"));
    // Every write replaces the file, so a new write would show as a new inode.
    const ino_t written = inodeOf(m_path);
    EXPECT_FALSE(writer.flush()); // nothing pending: nothing written
    m_scheduled[1].task();        // the delayed write, running after the quit flush
    EXPECT_EQ(savedPath(), QStringLiteral("/waiting"));
    EXPECT_EQ(inodeOf(m_path), written);
}

TEST_F(SnapshotWriterTest, WithoutAPathNothingIsRecordedOrWritten)
{
    SnapshotWriter writer = makeWriter(std::nullopt);
    writer.save(listOf("/p"));
    EXPECT_TRUE(m_scheduled.empty());
    EXPECT_FALSE(writer.flush());
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath("kestrune")));
}

} // namespace
} // namespace kestrune
