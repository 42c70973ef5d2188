#include "live/log_follower.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrune {
namespace {

void write(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void append(const QString &path, const QByteArray &bytes)
{
    write(path, bytes, QIODevice::Append);
}

std::vector<QByteArray> linesOf(const std::optional<LogFollower::Read> &read)
{
    std::vector<QByteArray> lines;
    if (read) {
        for (const QByteArrayView line : read->lines())
            lines.emplace_back(line.toByteArray());
    }
    return lines;
}

using Lines = std::vector<QByteArray>;

class LogFollowerTest : public ::testing::Test {
protected:
    QTemporaryDir m_folder;
    QString m_path = m_folder.filePath(QStringLiteral("log.jsonl"));
};

TEST_F(LogFollowerTest, FirstReadTakesTheLastWindowFromALineStart)
{
    // 5 MiB of 1 KiB lines: the first read starts at 3 MiB, inside a line unless a line ends right there.
    QByteArray line(1023, 'x');
    line += '\n';
    QByteArray content;
    for (int i = 0; i < 5 * 1024; ++i)
        content += line;
    content.replace(content.size() - 1024, 5, "last!");
    write(m_path, content);
    LogFollower aligned;
    const auto read = aligned.read(m_path);
    ASSERT_TRUE(read);
    // 3 MiB is a multiple of 1 KiB: the byte before it ends a line, so nothing is dropped.
    EXPECT_EQ(read->lines().size(), 2u * 1024u);
    EXPECT_EQ(read->lines().back().first(5), "last!");
    EXPECT_EQ(aligned.offset(), content.size());
    EXPECT_FALSE(read->reset);

    // One byte more moves the start into a line, which is dropped.
    append(m_path, "tail\n");
    LogFollower inside;
    const auto moved = inside.read(m_path);
    EXPECT_EQ(moved->lines().size(), 2u * 1024u);
    EXPECT_EQ(moved->lines().back(), "tail");
}

TEST_F(LogFollowerTest, HandsOverEachCompleteLineOnce)
{
    write(m_path, "{\"a\":1}\n{\"a\":2}\n{\"a\":");
    LogFollower follower;
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines({"{\"a\":1}", "{\"a\":2}"}));
    // Nothing new, then an unterminated line: no lines, the position kept.
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines());
    append(m_path, "3");
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines());
    EXPECT_EQ(follower.offset(), 16);
    append(m_path, "}\n{\"a\":4}\n");
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines({"{\"a\":3}", "{\"a\":4}"}));
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines());
}

TEST_F(LogFollowerTest, StartsOverWhenTheFileShrinksOrIsReplaced)
{
    write(m_path, "one\ntwo\n");
    LogFollower follower;
    (void)follower.read(m_path);
    write(m_path, "new\n");
    const auto shrunk = follower.read(m_path);
    ASSERT_TRUE(shrunk);
    EXPECT_TRUE(shrunk->reset);
    EXPECT_EQ(linesOf(shrunk), Lines({"new"}));

    // A new file at the same path, longer than the old position.
    const QString other = m_folder.filePath(QStringLiteral("other"));
    write(other, "alpha\nbeta\ngamma\n");
    ASSERT_TRUE(QFile::remove(m_path) && QFile::rename(other, m_path));
    const auto replaced = follower.read(m_path);
    EXPECT_TRUE(replaced->reset);
    EXPECT_EQ(linesOf(replaced), Lines({"alpha", "beta", "gamma"}));
    EXPECT_FALSE(follower.read(m_path)->reset);
}

TEST_F(LogFollowerTest, DropsTheCutLineEvenWhenItsEndComesLater)
{
    // The window starts inside a line that has not ended yet: its rest must not pass for a line of its own.
    write(m_path, "a-very-long-line-without-its-end");
    LogFollower follower(8);
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines());
    append(m_path, "-still-going");
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines());
    append(m_path, "\n{\"next\":1}\n");
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines({"{\"next\":1}"}));
}

TEST_F(LogFollowerTest, KeepsAWholeLineThatStartsRightAfterTheCut)
{
    // The window starts on the line feed that ends the cut line: the next line is whole.
    write(m_path, "abcdef\nwhole\n");
    LogFollower follower(7);
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines({"whole"}));
}

TEST_F(LogFollowerTest, ReadsOnlyTheEndOfAHugeAppend)
{
    write(m_path, "first\n");
    LogFollower follower(16);
    (void)follower.read(m_path);
    // Far more than the window since the last read: only the last window's lines, the first of them cut.
    append(m_path, QByteArray(100, 'z') + "\nend-1\nend-2\n");
    EXPECT_EQ(linesOf(follower.read(m_path)), Lines({"end-1", "end-2"}));
}

TEST_F(LogFollowerTest, GivesNothingForWhatIsNoFile)
{
    LogFollower follower;
    EXPECT_FALSE(follower.read(m_folder.filePath(QStringLiteral("missing"))));
    const QString fifo = m_folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Size 0: nothing to read, and nothing opened that could block.
    EXPECT_EQ(linesOf(follower.read(fifo)), Lines());
}

} // namespace
} // namespace kestrune
