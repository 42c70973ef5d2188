#include "store/file_byte_search.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrune {
namespace {

QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

TEST(FileByteSearch, FindsTheNeedleWhereverChunksAreCut)
{
    QTemporaryDir folder;
    const QByteArray needle = "\"msg_id\":\"m1\"";
    // Every position of the needle against chunks smaller than, equal to and larger than it: an overlap one
    // byte too short loses the occurrences that straddle a boundary.
    for (const qint64 chunk : {1, 3, 12, 13, 14, 64, 1 << 20}) {
        for (int position = 0; position <= 40; ++position) {
            QByteArray bytes(40 + needle.size(), 'x');
            bytes.replace(position, needle.size(), needle);
            const auto path = writeFile(folder, QStringLiteral("f.jsonl"), bytes);
            ASSERT_TRUE(fileContainsBytes(path, needle, {}, chunk)) << "chunk " << chunk << " at " << position;
        }
    }
    // A near miss split over a boundary is not a match.
    const auto path = writeFile(folder, QStringLiteral("g.jsonl"), "\"msg_id\":\"m2\"\"msg_id\":\"m");
    for (const qint64 chunk : {1, 5, 13, 100})
        EXPECT_FALSE(fileContainsBytes(path, needle, {}, chunk)) << chunk;
}

TEST(FileByteSearch, AnythingButAReadableRegularFileHoldsNothing)
{
    QTemporaryDir folder;
    const auto fifo = folder.filePath(QStringLiteral("pipe.jsonl"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto shortFile = writeFile(folder, QStringLiteral("short.jsonl"), "abc");
    const auto file = writeFile(folder, QStringLiteral("file.jsonl"), "abcdef");

    EXPECT_FALSE(fileContainsBytes(fifo, "abc")) << "a FIFO with no writer must neither block nor match";
    EXPECT_FALSE(fileContainsBytes(folder.path(), "abc"));
    EXPECT_FALSE(fileContainsBytes(folder.filePath(QStringLiteral("missing")), "abc"));
    EXPECT_FALSE(fileContainsBytes(shortFile, "abcd"));
    EXPECT_FALSE(fileContainsBytes(file, ""));
    EXPECT_TRUE(fileContainsBytes(file, "def"));

    EXPECT_FALSE(fileContainsBytes(file, "def", [] { return true; }));
}

} // namespace
} // namespace kestrune
