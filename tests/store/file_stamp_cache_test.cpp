#include "store/file_stamp_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Pins the modification time so that a test can make changes the clock would otherwise reveal.
void setModified(const QString &path, timespec when)
{
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

constexpr timespec kFixedTime{1'700'000'000, 123'456'789};

// Counts computations; each result names the file content it saw.
struct Reader {
    int computed = 0;
    QString read(const QString &path)
    {
        ++computed;
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }
};

TEST(FileStampCache, StampIsModificationTimeAndSize)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("a.json");
    write(path, "12345");
    setModified(path, kFixedTime);
    const auto stamp = FileStampCacheBase::stamp(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5);
    EXPECT_EQ(stamp->modified, Date(1'700'000'000.0 + 0.123456789));
    EXPECT_FALSE(FileStampCacheBase::stamp(folder.filePath("missing")));
}

TEST(FileStampCache, RevalidatesByModificationTimeAndSizeOnly)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("a.json");
    FileStampCache<QString> cache;
    Reader reader;
    const auto value = [&] { return cache.value(path, [&] { return reader.read(path); }); };

    write(path, "one");
    setModified(path, kFixedTime);
    EXPECT_EQ(value(), "one");
    EXPECT_EQ(value(), "one");
    EXPECT_EQ(reader.computed, 1);

    // Same time, other size: the stamp sees it.
    write(path, "three");
    setModified(path, kFixedTime);
    EXPECT_EQ(value(), "three");
    EXPECT_EQ(reader.computed, 2);

    // Same time, same size: the stamp cannot see it and the stale value comes back.
    write(path, "THREE");
    setModified(path, kFixedTime);
    EXPECT_EQ(value(), "three");
    EXPECT_EQ(reader.computed, 2);

    // One nanosecond later is a different stamp.
    setModified(path, timespec{kFixedTime.tv_sec, kFixedTime.tv_nsec + 1000});
    EXPECT_EQ(value(), "THREE");
    EXPECT_EQ(reader.computed, 3);
}

TEST(FileStampCache, MissingFileIsComputedEachTimeAndOldEntryReturnsWithTheFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("a.json");
    const QString aside = folder.filePath("aside");
    FileStampCache<QString> cache;
    Reader reader;
    const auto value = [&] { return cache.value(path, [&] { return reader.read(path); }); };

    write(path, "kept");
    setModified(path, kFixedTime);
    EXPECT_EQ(value(), "kept");

    ASSERT_TRUE(QFile::rename(path, aside));
    EXPECT_EQ(value(), "<missing>");
    EXPECT_EQ(value(), "<missing>");
    EXPECT_EQ(reader.computed, 3);

    // rename keeps the time and size, so the stamp stored before the file went away matches again.
    ASSERT_TRUE(QFile::rename(aside, path));
    EXPECT_EQ(value(), "kept");
    EXPECT_EQ(reader.computed, 3);
}

TEST(FileStampCache, EachPathTextHasItsOwnEntry)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("a.json");
    const QString link = folder.filePath("link.json");
    write(path, "x");
    ASSERT_TRUE(QFile::link(path, link));
    FileStampCache<int> cache;
    int computed = 0;
    EXPECT_EQ(cache.value(path, [&] { return ++computed; }), 1);
    EXPECT_EQ(cache.value(link, [&] { return ++computed; }), 2);
    EXPECT_EQ(cache.value(path, [&] { return ++computed; }), 1);
    EXPECT_EQ(cache.value(link, [&] { return ++computed; }), 2);
}

// A slow parse of one file must not hold up callers asking for another.
TEST(FileStampCache, ComputesWithoutHoldingTheLock)
{
    QTemporaryDir folder;
    const QString slow = folder.filePath("slow.json");
    const QString quick = folder.filePath("quick.json");
    write(slow, "s");
    write(quick, "q");
    FileStampCache<int> cache;

    std::promise<void> quickDone;
    auto quickFinished = quickDone.get_future();
    std::promise<void> slowStarted;
    auto slowRunning = slowStarted.get_future();
    std::thread slowCaller([&] {
        const int value = cache.value(slow, [&] {
            slowStarted.set_value();
            // Without the fix this wait times out instead of hanging the test.
            return quickFinished.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? 1 : -1;
        });
        EXPECT_EQ(value, 1);
    });
    slowRunning.wait();
    EXPECT_EQ(cache.value(quick, [] { return 2; }), 2);
    quickDone.set_value();
    slowCaller.join();
    EXPECT_EQ(cache.value(slow, [] { return 3; }), 1);
}

} // namespace
} // namespace kestrune
