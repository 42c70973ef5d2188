/*
 * Tests reading a growing JSONL file in pieces. read returns a chunk with the whole lines in
 * committed and an unfinished last line in remainder; cursor turns that chunk into a resume point,
 * which the next read accepts only if inode, size and fingerprint still fit the file, and
 * otherwise it restarts at offset 0 with reset set. The tests follow that loop through appends,
 * replacement, truncation and bounded passes, and check the fingerprint against a second
 * implementation. The readAll and cursorAfter helpers record a failed call and return an empty
 * value, so the test goes on.
 */
#include "store/jsonl_tail.h"

#include "base/json.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

using JSONLTail::Final;
using JSONLTail::ReadToEnd;

// Truncating and refilling keeps the inode, so a rewritten file looks like the same one to a check
// of the inode alone.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Changes bytes without truncating, so the file keeps its inode and size.
void overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

quint64 inodeOf(const QString &path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return quint64(status.st_ino);
}

JSONLTail::Chunk readAll(const QString &path, const std::optional<JSONLCursor> &cursor, Final final = Final::No)
{
    auto chunk = JSONLTail::read(path, cursor, 0, ReadToEnd::Yes, final);
    EXPECT_TRUE(chunk) << (chunk ? QString() : chunk.error().message).toStdString();
    return chunk ? std::move(chunk).value() : JSONLTail::Chunk{};
}

JSONLCursor cursorAfter(const JSONLTail::Chunk &chunk, const QString &path, qint64 messageCount = 0)
{
    const auto cursor = JSONLTail::cursor(chunk, path, messageCount);
    EXPECT_TRUE(cursor);
    return cursor.value_or(JSONLCursor{});
}

class JSONLTailTest : public ::testing::Test {
protected:
    QTemporaryDir m_folder;
    // Initialised after m_folder because members are built in declaration order; swapping the two
    // would use the folder before it exists.
    const QString m_path = m_folder.filePath("session.jsonl");
};

TEST_F(JSONLTailTest, EmptyFileGivesAnEmptyResetChunk)
{
    write(m_path, "");
    const auto chunk = readAll(m_path, std::nullopt);
    EXPECT_EQ(chunk, (JSONLTail::Chunk{{}, {}, true, inodeOf(m_path), 0, 0, 0}));
    // With nothing to hash, the fingerprint is the hash's starting value xor the length 0. The
    // count of 4 is the caller's and is stored as given.
    EXPECT_EQ(cursorAfter(chunk, m_path, 4), (JSONLCursor{inodeOf(m_path), 0, 4, 0xcbf29ce484222325ULL}));
}

TEST_F(JSONLTailTest, AppendsAreReadAsExactlyTheNewLines)
{
    write(m_path, "{\"n\":1}\n{\"n\":2}\n");
    auto chunk = readAll(m_path, std::nullopt);
    EXPECT_TRUE(chunk.reset);
    EXPECT_EQ(chunk.committed, "{\"n\":1}\n{\"n\":2}\n");
    JSONLCursor cursor = cursorAfter(chunk, m_path, 2);

    // The empty append stands for a poll that finds nothing new, and must neither reset nor move
    // the cursor; the 70,000-byte line is longer than 64 KiB.
    const QByteArray appends[] = {"{\"n\":3}\n", "", "{\"n\":4}\n{\"n\":5}\n", QByteArray(70'000, 'x') + "\n"};
    qint64 messages = 2;
    for (const QByteArray &bytes : appends) {
        SCOPED_TRACE(bytes.size());
        append(m_path, bytes);
        chunk = readAll(m_path, cursor);
        EXPECT_FALSE(chunk.reset);
        EXPECT_EQ(chunk.start, cursor.offset);
        EXPECT_EQ(chunk.committed, bytes);
        EXPECT_TRUE(chunk.remainder.isEmpty());
        EXPECT_EQ(chunk.end, chunk.size);
        messages += bytes.count('\n');
        cursor = cursorAfter(chunk, m_path, messages);
        EXPECT_EQ(cursor.offset, QFileInfo(m_path).size());
        EXPECT_EQ(cursor.messageCount, messages);
    }
}

TEST_F(JSONLTailTest, ReadsStopAtTheSizeTheFileHadAtOpen)
{
    // The status taken at open, then the agent's writes before the bytes are read.
    const QByteArray lines = "{\"n\":1}\n{\"n\":2}\n";
    // With a limit of 4 the read goes on to the newline of the first line and commits 8 bytes;
    // with 0 and ReadToEnd::Yes it commits the 16 bytes present at open.
    for (const qint64 maxBytes : {qint64(0), qint64(4)}) {
        SCOPED_TRACE(maxBytes);
        write(m_path, lines);
        auto opened = openRegularFile(m_path);
        ASSERT_TRUE(opened);
        append(m_path, "{\"n\":3}\n{\"n\":4}");
        const ReadToEnd toEnd = maxBytes ? ReadToEnd::No : ReadToEnd::Yes;
        // Both reads use the same open file, so the second must not depend on where the first one
        // stopped. Final::Yes must not bring in the unterminated line either, since it was
        // appended after the open.
        for (const Final final : {Final::No, Final::Yes}) {
            const auto chunk = JSONLTail::read(*opened, m_path, std::nullopt, maxBytes, toEnd, final);
            ASSERT_TRUE(chunk);
            EXPECT_EQ(chunk->size, lines.size());
            EXPECT_EQ(chunk->committed, maxBytes ? lines.left(8) : lines);
            EXPECT_TRUE(chunk->remainder.isEmpty());
        }
    }

    // Cut short after the open (rewritten in place): no mix of old and new bytes comes back.
    write(m_path, lines);
    auto opened = openRegularFile(m_path);
    ASSERT_TRUE(opened);
    // Four bytes remain where the status taken at open says 16, so the read must fail rather than
    // pass off the shortened data as a chunk.
    ASSERT_EQ(::truncate(QFile::encodeName(m_path).constData(), 4), 0);
    for (const qint64 maxBytes : {qint64(0), qint64(4)}) {
        const auto chunk = JSONLTail::read(*opened, m_path, std::nullopt, maxBytes,
                                           maxBytes ? ReadToEnd::No : ReadToEnd::Yes, Final::No);
        ASSERT_FALSE(chunk);
        EXPECT_EQ(chunk.error(), JSONLTail::shrankWhileRead(m_path));
    }
}

TEST_F(JSONLTailTest, PartialLastLineIsHeldBackUntilItsNewline)
{
    write(m_path, "a\nb");
    // The file grows from a\nb to a\nbc\nd. The end offset stays at 2 while the second line is
    // open, moves to 5 with its newline, and reaches the size 6 only when Final::Yes commits the
    // d.
    auto chunk = readAll(m_path, std::nullopt);
    EXPECT_EQ(chunk.committed, "a\n");
    EXPECT_EQ(chunk.remainder, "b");
    EXPECT_EQ(chunk.end, 2);
    // The unfinished line comes with the parser's padding, whether it shares the read with whole lines or not.
    EXPECT_TRUE(json::detail::hasPadding(chunk.remainder));
    // The cursor holds end, not size, so the held-back byte is read again together with what
    // follows it.
    auto cursor = cursorAfter(chunk, m_path);

    append(m_path, "c");
    chunk = readAll(m_path, cursor);
    EXPECT_FALSE(chunk.reset);
    EXPECT_EQ(chunk.committed, "");
    EXPECT_EQ(chunk.remainder, "bc");
    EXPECT_EQ(chunk.end, 2);
    EXPECT_TRUE(json::detail::hasPadding(chunk.remainder));
    cursor = cursorAfter(chunk, m_path);

    append(m_path, "\nd");
    chunk = readAll(m_path, cursor);
    EXPECT_FALSE(chunk.reset);
    EXPECT_EQ(chunk.committed, "bc\n");
    EXPECT_EQ(chunk.remainder, "d");
    EXPECT_EQ(chunk.end, 5);

    // A finished writer: the unterminated line counts, once.
    chunk = readAll(m_path, cursorAfter(chunk, m_path), Final::Yes);
    EXPECT_EQ(chunk.committed, "d");
    EXPECT_EQ(chunk.remainder, "");
    EXPECT_EQ(chunk.end, 6);
    chunk = readAll(m_path, cursorAfter(chunk, m_path), Final::Yes);
    EXPECT_FALSE(chunk.reset);
    EXPECT_EQ(chunk.committed, "");
    EXPECT_EQ(chunk.end, 6);
}

TEST_F(JSONLTailTest, CursorThatNoLongerFitsTheFileRestartsFromTheBeginning)
{
    // The text is 230 bytes long. Changing byte 115 touches only the middle window of the
    // fingerprint, bytes 83 to 146, and neither the first nor the last 64.
    const QByteArray original = "{\"first\":true}\n" + QByteArray(200, 'm') + "\n{\"last\":true}\n";
    struct Case {
        const char *name;
        std::function<void(const QString &)> changeFile;
        std::function<void(JSONLCursor &)> changeCursor;
        bool reset;
    };
    const auto replace = [&](const QString &path) {
        // Built beside the old file and renamed over it, so it cannot reuse the old inode; same prefix, so
        // only the inode tells the files apart.
        const QString fresh = path + ".new";
        write(fresh, original + "{\"more\":1}\n");
        ASSERT_NE(inodeOf(fresh), inodeOf(path));
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    };
    // Regrowing writes 241 bytes, past the offset of 230 and under the same inode, so only the
    // fingerprint can notice it. The edit from first to FIRST likewise keeps inode and size. The
    // replaced file has the opposite trait: its first 230 bytes match, so its fingerprint does
    // too.
    const Case cases[] = {
        {"unchanged", {}, {}, false},
        {"appended", [](const QString &path) { append(path, "{\"more\":1}\n"); }, {}, false},
        {"replaced by a new file", replace, {}, true},
        {"truncated below the offset",
         [](const QString &path) { ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 20), 0); }, {}, true},
        {"rewritten in place at the same size", [](const QString &path) { overwrite(path, 0, "{\"FIRST\""); }, {},
         true},
        {"rewritten in the sampled middle", [&](const QString &path) { overwrite(path, original.size() / 2, "M"); }, {},
         true},
        {"truncated, then regrown past the offset",
         [&](const QString &path) { write(path, QByteArray(original.size() + 10, 'z') + "\n"); }, {}, true},
        {"cursor with another inode", {}, [](JSONLCursor &c) { c.inode += 1; }, true},
        {"cursor beyond the end", {}, [](JSONLCursor &c) { c.offset += 1; }, true},
        {"cursor with another fingerprint", {}, [](JSONLCursor &c) { c.fingerprint ^= 1; }, true},
        {"cursor with a negative offset", {}, [](JSONLCursor &c) { c.offset = -5; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(m_path, original);
        JSONLCursor cursor = cursorAfter(readAll(m_path, std::nullopt), m_path, 3);
        if (c.changeFile)
            c.changeFile(m_path);
        if (c.changeCursor)
            c.changeCursor(cursor);
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();

        const auto chunk = readAll(m_path, cursor);
        EXPECT_EQ(chunk.reset, c.reset);
        EXPECT_EQ(chunk.start, c.reset ? 0 : original.size());
        // Whether resumed or restarted, the two parts together must be the rest of the file from
        // start, with no byte lost or repeated.
        EXPECT_EQ(chunk.committed + chunk.remainder, now.mid(chunk.start));
        EXPECT_EQ(chunk.inode, inodeOf(m_path));
    }
}

TEST_F(JSONLTailTest, StepReadsEndOnWholeLinesAndNeverHandOverAPartialOne)
{
    const QByteArray longLine = QByteArray(249, 'L') + "\n";
    const QByteArray file = longLine + QByteArray(749, 's') + "\n";
    write(m_path, file);

    // The first newline lies at byte 249, past the limit of 100, so the read must go on to it and
    // commit 250 bytes; the limit is a target and not a hard cap.
    auto chunk = JSONLTail::read(m_path, std::nullopt, 100, ReadToEnd::No, Final::No);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->committed, longLine);
    EXPECT_EQ(chunk->remainder, "");
    EXPECT_EQ(chunk->end, 250);
    EXPECT_EQ(chunk->size, 1000);

    // Stopping before the end drops the partial line read past the newline, even with final set.
    write(m_path, "0123456789\n0123456789\n");
    // Fifteen bytes hold one full line of 11 and four bytes of the next. Those four are left for
    // the next read, since Final applies only at the end of the file.
    chunk = JSONLTail::read(m_path, std::nullopt, 15, ReadToEnd::No, Final::Yes);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->committed, "0123456789\n");
    EXPECT_EQ(chunk->remainder, "");
    EXPECT_EQ(chunk->end, 11);
}

// The search indexer's loop: bounded passes, each resuming where the last ended, cover the file exactly once.
TEST_F(JSONLTailTest, BoundedPassesReassembleTheFile)
{
    // The blank line, the line longer than any limit tried and the tail without a newline are the
    // places where a bounded pass could stall or split a line.
    const QByteArray file = "{\"a\":1}\n\n" + QByteArray(300, 'x') + "\n{\"b\":2}\n{\"c\":3}\nunterminated";
    write(m_path, file);
    for (const qint64 maxBytes : {qint64(1), qint64(7), qint64(100), qint64(0), qint64(-1)}) {
        SCOPED_TRACE(maxBytes);
        QByteArray seen;
        std::optional<JSONLCursor> cursor;
        for (int pass = 0; pass < 1000; ++pass) {
            auto chunk = JSONLTail::read(m_path, cursor, maxBytes, ReadToEnd::No, Final::Yes);
            ASSERT_TRUE(chunk);
            EXPECT_EQ(chunk->reset, !cursor);
            EXPECT_TRUE(chunk->remainder.isEmpty());
            seen += chunk->committed;
            cursor = JSONLTail::cursor(*chunk, m_path, 0);
            ASSERT_TRUE(cursor);
            if (chunk->end == chunk->size)
                break;
            ASSERT_FALSE(chunk->committed.isEmpty()) << "a pass that ends early must make progress";
        }
        EXPECT_EQ(seen, file);
    }
}

TEST_F(JSONLTailTest, FingerprintHashesStartMiddleAndEndWindows)
{
    QByteArray bytes;
    // 7 is odd, so the values repeat only after 256 bytes; a window shifted by a few bytes then
    // covers different data, and a wrong position shows in the hash.
    for (int i = 0; i < 300; ++i)
        bytes += char(i * 7 + 1);
    write(m_path, bytes);
    // An independent FNV-1a over half-open ranges, with the length mixed in last. The length tells
    // apart files whose windows hold equal bytes.
    const auto fnv = [&](std::initializer_list<std::pair<int, int>> windows, quint64 length) {
        quint64 hash = 0xcbf29ce484222325ULL;
        for (const auto &[begin, end] : windows)
            for (int i = begin; i < end; ++i)
                hash = (hash ^ quint64(quint8(bytes[i]))) * 0x100000001b3ULL;
        return hash ^ length;
    };
    struct Case {
        qint64 length;
        quint64 expected;
    };
    // A window has up to 64 bytes and the middle one begins at (length - 64) / 2: for 100 that is
    // 18, so it covers 18 to 82, and the last begins at 36. Up to a length of 64 the three windows
    // coincide and the same bytes are hashed three times.
    const Case cases[] = {
        {0, 0xcbf29ce484222325ULL},
        {10, fnv({{0, 10}, {0, 10}, {0, 10}}, 10)},
        {64, fnv({{0, 64}, {0, 64}, {0, 64}}, 64)},
        {100, fnv({{0, 64}, {18, 82}, {36, 100}}, 100)},
        {300, fnv({{0, 64}, {118, 182}, {236, 300}}, 300)},
        {310, fnv({{0, 64}, {123, 187}, {246, 300}}, 310)}, // past the end: only what is there is hashed
    };
    const int descriptor = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const auto value = JSONLTail::fingerprint(descriptor, c.length);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.expected);
    }
    EXPECT_FALSE(JSONLTail::fingerprint(descriptor, -1));
    ::close(descriptor);
    // The descriptor is closed on purpose and nothing is opened in between, since a new file could
    // take over its number and hide the EBADF.
    const auto closed = JSONLTail::fingerprint(descriptor, 10);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().message.endsWith(QString::fromLocal8Bit(strerror(EBADF))));
}

TEST_F(JSONLTailTest, UnreadableFilesFailAndGiveNoCursor)
{
    write(m_path, "{}\n");
    const auto chunk = readAll(m_path, std::nullopt);
    ASSERT_EQ(::unlink(QFile::encodeName(m_path).constData()), 0);

    const auto missing = JSONLTail::read(m_path, std::nullopt, 0, ReadToEnd::Yes, Final::No);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ReadError::Code::NotFound);
    EXPECT_TRUE(missing.error().message.contains(m_path));
    // The chunk itself is valid, but making a cursor needs the file at that path for its
    // fingerprint, so it fails once the file is gone.
    EXPECT_FALSE(JSONLTail::cursor(chunk, m_path, 1));

    // Neither may block or read forever: a FIFO has no writer, a folder is no file.
    const QString fifo = m_folder.filePath("fifo.jsonl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path : {fifo, m_folder.path()}) {
        SCOPED_TRACE(path.toStdString());
        const auto result = JSONLTail::read(path, std::nullopt, 0, ReadToEnd::Yes, Final::No);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.contains(path));
    }
}

} // namespace
} // namespace kestrune
