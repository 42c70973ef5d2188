/*
 * Checks incremental reading of JSONL transcripts through real files in a temporary folder. A read
 * turns newline-terminated lines into committed messages and an unterminated last line into
 * provisional ones, and returns a cursor; passing that cursor to the next read continues after the
 * committed bytes. Most tests write a file, read it, change it and read again, comparing message
 * ids, offsets and the reset, unfinished and hasMore flags. Some pass their own line converter, to
 * count calls, inspect buffers or alter the file in the middle of a read. Those converters capture
 * nothing and share static variables with their test, which sets them before reading.
 */
#include "providers/transcript_tail.h"

#include "base/json.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using JSONLTail::Final;
using JSONLTail::ReadToEnd;

QByteArray line(int number)
{
    // Numbers 1 to 9 give lines of equal length, so the tests can compute offsets from
    // line(1).size().
    return R"({"type":"user","uuid":"m-)" + QByteArray::number(number) +
           R"(","message":{"role":"user","content":"text )" + QByteArray::number(number) + R"("}})";
}

// One transcript path in a folder of its own. The file does not exist until the first write, which
// the missing-file tests rely on.
class Transcript {
public:
    Transcript() : m_path(m_folder.filePath(QStringLiteral("s.jsonl"))) {}

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] Agent::Session session(Agent::ProviderType type = Agent::ProviderType::Claude) const
    {
        return Agent::Session(std::nullopt, QStringLiteral("s"), m_path, QStringLiteral("-p"), Date(), type);
    }

    // The default mode empties and refills the file already at the path; a test that needs a
    // replaced file must remove it first. The fatal assertions need a void function and leave only
    // this helper, so the test itself runs on after a failure.
    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Truncate) const
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void append(const QByteArray &bytes) const { write(bytes, QIODevice::Append); }

    // An error is recorded as a failure and yields an empty MessageTail, so the caller needs no
    // unwrapping. EXPECT is used because ASSERT cannot return from a function with a result.
    [[nodiscard]] MessageTail read(const std::optional<JSONLCursor> &after, qint64 maxBytes = 0,
                                   ReadToEnd toEnd = ReadToEnd::Yes, Final final = Final::No) const
    {
        auto tail = readTail(session(), after, maxBytes, toEnd, final);
        EXPECT_TRUE(tail);
        if (!tail || !*tail)
            return {};
        return std::move(**tail);
    }

private:
    // Must stay declared before m_path, whose initializer already asks this folder for a path.
    QTemporaryDir m_folder;
    QString m_path;
};

QStringList ids(const std::vector<ChatMessage> &messages)
{
    QStringList result;
    for (const auto &message : messages)
        result << message.id;
    return result;
}

TEST(TranscriptTail, OnlyClaudeAndCodexSessionsHaveATail)
{
    const Transcript transcript;
    transcript.write(line(1) + "\n");
    struct Case {
        Agent::ProviderType type;
        bool supported;
    };
    const Case cases[] = {
        {Agent::ProviderType::Claude, true},     {Agent::ProviderType::Openai, true},
        {Agent::ProviderType::Gemini, false},    {Agent::ProviderType::Codebuddy, false},
        {Agent::ProviderType::Unknown, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(supportsTail(transcript.session(c.type)), c.supported);
        // An unsupported type is not an error: readTail succeeds with an empty optional, while
        // readWholeTail returns an empty outer optional.
        if (!c.supported) {
            const auto tail = readTail(transcript.session(c.type), std::nullopt, 0, ReadToEnd::Yes, Final::No);
            ASSERT_TRUE(tail);
            EXPECT_FALSE(tail->has_value());
            EXPECT_FALSE(readWholeTail(transcript.session(c.type)));
        }
    }
}

TEST(TranscriptTail, UnterminatedLineIsProvisionalUntilItsNewlineArrives)
{
    const Transcript transcript;
    transcript.write(line(1) + "\n" + line(2) + "\n" + line(3));

    const MessageTail first = transcript.read(std::nullopt);
    EXPECT_TRUE(first.reset);
    EXPECT_EQ(ids(first.committed), QStringList({"m-1", "m-2"}));
    EXPECT_EQ(ids(first.provisional), QStringList({"m-3"}));
    EXPECT_TRUE(first.unfinished);
    EXPECT_TRUE(first.hasMore); // bytes remain after the committed part
    ASSERT_TRUE(first.cursor);
    EXPECT_EQ(first.cursor->offset, 2 * (line(1).size() + 1));
    EXPECT_EQ(first.cursor->messageCount, 2);

    // Nothing new: the unterminated line alone commits nothing and asks for no further read.
    const MessageTail again = transcript.read(first.cursor);
    EXPECT_FALSE(again.reset);
    EXPECT_TRUE(again.committed.empty());
    EXPECT_EQ(ids(again.provisional), QStringList({"m-3"}));
    // hasMore was set after the first read with the same bytes left over; it clears once a read
    // commits nothing, so a loop over hasMore ends here.
    EXPECT_FALSE(again.hasMore);

    transcript.append("\n" + line(4) + "\n");
    const MessageTail second = transcript.read(first.cursor);
    EXPECT_FALSE(second.reset);
    EXPECT_EQ(ids(second.committed), QStringList({"m-3", "m-4"}));
    EXPECT_TRUE(second.provisional.empty());
    EXPECT_FALSE(second.unfinished);
    EXPECT_FALSE(second.hasMore);
    ASSERT_TRUE(second.cursor);
    EXPECT_EQ(second.cursor->messageCount, 4);

    // The same messages as one read of the final file, ids and all.
    const MessageTail whole = transcript.read(std::nullopt);
    // Only committed parts are joined; adding first.provisional as well would give m-3 twice.
    std::vector<ChatMessage> stepped = first.committed;
    stepped.insert(stepped.end(), second.committed.begin(), second.committed.end());
    EXPECT_EQ(stepped, whole.committed);
}

TEST(TranscriptTail, FinalReadCommitsTheUnterminatedLine)
{
    const Transcript transcript;
    transcript.write(line(1) + "\n" + line(2));
    // Final::Yes treats the end of the file as the end of the last line, so m-2 is committed
    // without a newline.
    const MessageTail tail = transcript.read(std::nullopt, 0, ReadToEnd::Yes, Final::Yes);
    EXPECT_EQ(ids(tail.committed), QStringList({"m-1", "m-2"}));
    EXPECT_TRUE(tail.provisional.empty());
    EXPECT_FALSE(tail.unfinished);
    EXPECT_FALSE(tail.hasMore);
}

TEST(TranscriptTail, StepsOfMaxBytesYieldEveryLineOnce)
{
    const Transcript transcript;
    QByteArray bytes;
    for (int number = 1; number <= 5; ++number)
        bytes += line(number) + "\n";
    bytes += R"({"type":"user","message":{"content":"still being wri)"; // no newline, does not parse
    transcript.write(bytes);

    QStringList seen;
    std::optional<JSONLCursor> cursor;
    int reads = 0;
    // The bound of 20 reads stops the loop should hasMore stay set; the ids would then show what
    // went wrong.
    for (bool more = true; more && reads < 20; ++reads) {
        // The limit is one byte short of a line with its newline. A read must still get past that
        // line, or the cursor would stand still.
        const MessageTail step = transcript.read(cursor, line(1).size(), ReadToEnd::No, Final::No);
        EXPECT_EQ(step.reset, reads == 0);
        seen += ids(step.committed);
        ASSERT_TRUE(step.cursor);
        // messageCount runs on across reads: it counts from the start of the file, not from this
        // step.
        EXPECT_EQ(step.cursor->messageCount, seen.size());
        cursor = step.cursor;
        more = step.hasMore;
        if (!more) {
            EXPECT_TRUE(step.unfinished);
            EXPECT_TRUE(step.provisional.empty()); // the partial line gives no message
        }
    }
    EXPECT_EQ(seen, QStringList({"m-1", "m-2", "m-3", "m-4", "m-5"}));
}

// A line of exactly `size` bytes (without its newline).
QByteArray lineOfSize(int number, qsizetype size)
{
    // The padding fills what head and tail leave: for number 1 and size 100, head has 35 bytes and
    // tail 2, so 63 are added. The size must be at least head plus tail, or the count goes
    // negative.
    const QByteArray head = R"({"type":"user","uuid":"m-)" + QByteArray::number(number) + R"(","pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

TEST(TranscriptTail, ReadToTheEndAgreesWithOneChunkAcrossBufferBoundaries)
{
    constexpr qsizetype kMiB = 1024 * 1024;
    const Transcript transcript;
    // These are 101 bytes, so the next line gets 1048576 - 101 = 1048475 and its newline lands at
    // offset 1048576, the first byte after the first MiB.
    QByteArray bytes = lineOfSize(1, 100) + "\n";
    // Ends exactly where a 1 MiB buffer ends: its newline comes with the next piece.
    bytes += lineOfSize(2, kMiB - bytes.size()) + "\n";
    bytes += lineOfSize(3, 3 * kMiB) + "\n"; // longer than a buffer
    // Lengths grow from 348 to 15000 bytes, so buffer ends fall at varying places within the
    // lines.
    for (int number = 4; number <= 400; ++number)
        bytes += lineOfSize(number, 200 + number * 37) + "\n";
    bytes += lineOfSize(401, 300); // unterminated, complete JSON
    transcript.write(bytes);

    const auto streamed = readTail(transcript.session(), std::nullopt, 0, ReadToEnd::Yes, Final::No);
    // A limit of twice the file size lets a single chunk take in the whole file, as the reference
    // for the streamed read.
    const auto chunked = readTail(transcript.session(), std::nullopt, qint64(bytes.size()) * 2, ReadToEnd::No, Final::No);
    ASSERT_TRUE(streamed && *streamed && chunked && *chunked);
    const MessageTail &a = **streamed;
    const MessageTail &b = **chunked;
    EXPECT_EQ(a.committed.size(), 400u);
    EXPECT_EQ(ids(a.committed), ids(b.committed));
    EXPECT_EQ(ids(a.provisional), QStringList({"m-401"}));
    EXPECT_EQ(ids(a.provisional), ids(b.provisional));
    EXPECT_EQ(a.cursor, b.cursor);
    EXPECT_EQ(a.hasMore, b.hasMore);
    EXPECT_EQ(a.unfinished, b.unfinished);
    EXPECT_EQ(a.reset, b.reset);

    const auto final = readTail(transcript.session(), std::nullopt, 0, ReadToEnd::Yes, Final::Yes);
    ASSERT_TRUE(final && *final);
    EXPECT_EQ((*final)->committed.size(), 401u);
    ASSERT_TRUE((*final)->cursor);
    // With the unterminated line committed, the cursor stands at the very end of the file, though
    // no newline precedes it.
    EXPECT_EQ((*final)->cursor->offset, bytes.size());
}

TEST(TranscriptTail, ReplacedFileStartsOver)
{
    const Transcript transcript;
    transcript.write(line(1) + "\n" + line(2) + "\n");
    const MessageTail first = transcript.read(std::nullopt);
    ASSERT_TRUE(first.cursor);

    // A new file under the same name: another inode, and a shorter one.
    QFile::remove(transcript.path());
    transcript.write(line(7) + "\n");
    // The old cursor lies two lines in, beyond the end of the new one-line file. Continuing from
    // it would miss m-7.
    const MessageTail second = transcript.read(first.cursor);
    EXPECT_TRUE(second.reset);
    EXPECT_EQ(ids(second.committed), QStringList({"m-7"}));
    ASSERT_TRUE(second.cursor);
    // The count restarts with the file: 1, not 2 + 1.
    EXPECT_EQ(second.cursor->messageCount, 1);
}

// An agent may replace its transcript while we convert what we read: the cursor must describe the file read
// (one open for the whole read), never whatever is at the path afterwards.
TEST(TranscriptTail, CursorDescribesTheFileReadEvenWhenItIsReplacedMeanwhile)
{
    static QString replacedPath;
    // Runs in the middle of the read: it swaps the file at the path for 4096 other bytes, then
    // returns one message per newline without parsing anything.
    const TailLineConverter replacing = [](const QByteArray &lines, qint64) {
        QFile::remove(replacedPath);
        QFile file(replacedPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        return std::vector<ChatMessage>(size_t(lines.count('\n')),
                                        ChatMessage(QStringLiteral("m"), MessageRole::User, MessageContent()));
    };
    const Transcript transcript;
    replacedPath = transcript.path();
    const QByteArray bytes = line(1) + "\n" + line(2) + "\n";
    // 0 with ReadToEnd::Yes takes the streaming path, 16 with ReadToEnd::No the limited one; both
    // must keep to the file they opened.
    for (const qint64 maxBytes : {qint64(0), qint64(16)}) {
        SCOPED_TRACE(maxBytes);
        // The previous round left the converter's bytes at the path, so the transcript is written
        // anew.
        transcript.write(bytes);
        const auto tail = readTail(transcript.path(), std::nullopt, maxBytes, maxBytes ? ReadToEnd::No : ReadToEnd::Yes,
                                   Final::No, replacing);
        ASSERT_TRUE(tail);
        ASSERT_TRUE(tail->cursor);
        const qint64 end = tail->cursor->offset;
        ASSERT_GT(end, 0);
        // A second file with just the bytes that were consumed supplies the expected fingerprint.
        // It is removed first because the other round may have left a longer one.
        QFile original(transcript.path() + QStringLiteral(".original"));
        QFile::remove(original.fileName());
        ASSERT_TRUE(original.open(QIODevice::ReadWrite));
        original.write(bytes.left(end));
        // fingerprint() works on the descriptor, so bytes still in QFile's buffer would be missing
        // from it.
        original.flush();
        EXPECT_EQ(tail->cursor->fingerprint, *JSONLTail::fingerprint(original.handle(), end));
    }
}

TEST(TranscriptTail, AFileGrowingWhileReadIsReadUpToItsSizeAtOpen)
{
    // The agent appends as fast as the reader converts: each converted piece brings another megabyte. A read
    // that followed the writer would never end (here: would end only when the writer stops, with more lines).
    static QString growingPath;
    static int appends = 0;
    const QByteArray text = QByteArray(999, 'x') + "\n";
    const TailLineConverter appending = [](const QByteArray &lines, qint64) {
        // The cap makes a reader that follows the writer end with too many messages instead of
        // hanging the test.
        if (appends++ < 50) {
            QFile file(growingPath);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
            // Two lines, 1000 and 999001 bytes long with their newlines.
            file.write(QByteArray(999, 'y') + "\n" + QByteArray(999, 'y').repeated(1000) + "\n");
        }
        return std::vector<ChatMessage>(size_t(lines.count('\n')),
                                        ChatMessage(QStringLiteral("m"), MessageRole::User, MessageContent()));
    };
    const Transcript transcript;
    growingPath = transcript.path();
    appends = 0;
    // 3000 lines of 1000 bytes, the 3000000 that the cursor must end at.
    transcript.write(text.repeated(3000)); // about three pieces of the streaming read
    const auto tail = readTail(transcript.path(), std::nullopt, 0, ReadToEnd::Yes, Final::No, appending);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->committed.size(), 3000u);
    ASSERT_TRUE(tail->cursor);
    EXPECT_EQ(tail->cursor->offset, 3000 * 1000);
    // hasMore is measured against the size at open, so it is false although the file has grown by
    // now.
    EXPECT_FALSE(tail->hasMore);

    // The next read takes what was appended before it began: two lines per append.
    const int appendedBefore = appends;
    // This read converts with the same appending lambda, which raises the counter again; hence the
    // copy taken before it.
    const auto next = readTail(transcript.path(), tail->cursor, 0, ReadToEnd::Yes, Final::No, appending);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->reset);
    EXPECT_EQ(next->committed.size(), size_t(2 * appendedBefore));
}

// One message per line, its text the line.
std::vector<ChatMessage> lineMessages(const QByteArray &lines, qint64 firstIndex)
{
    std::vector<ChatMessage> messages;
    // A trailing newline makes split() return an empty last piece. It is skipped and takes no
    // index: "a\nb\n" from index 0 gives ids 0 and 1.
    for (const QByteArray &text : lines.split('\n'))
        if (!text.isEmpty())
            messages.emplace_back(QString::number(firstIndex + qint64(messages.size())), MessageRole::User,
                                  MessageContent::text(QString::fromUtf8(text)));
    return messages;
}

TEST(TranscriptTail, AReadToTheEndReadsOnlyTheLinesInItsWindow)
{
    // Ten lines of ten bytes: "line 0000\n" ... "line 0009\n".
    QByteArray bytes;
    for (int i = 0; i < 10; ++i)
        bytes += "line " + QByteArray::number(i).rightJustified(4, '0') + "\n";
    const Transcript transcript;
    struct Case {
        const char *name;
        qint64 window;
        QString firstShown;
        qint64 skipped;
    };
    const Case cases[] = {
        {"window ends inside a line: that line goes", 35, "line 0007", 70},
        {"window starts right at a line", 30, "line 0007", 70},
        {"window one byte into the line before", 31, "line 0007", 70},
        {"window holds the whole file", 100, "line 0000", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transcript.write(bytes);
        auto opened = openRegularFile(transcript.path());
        ASSERT_TRUE(opened);
        const auto tail = readTail(*opened, transcript.path(), std::nullopt, 0, ReadToEnd::Yes, Final::No,
                                   &lineMessages, c.window);
        ASSERT_TRUE(tail);
        ASSERT_FALSE(tail->committed.empty());
        EXPECT_EQ(tail->committed.front().text(), c.firstShown);
        EXPECT_EQ(tail->committed.back().text(), QStringLiteral("line 0009"));
        EXPECT_EQ(tail->skippedBytes, c.skipped);
        EXPECT_TRUE(tail->reset);
        EXPECT_FALSE(tail->hasMore);
        ASSERT_TRUE(tail->cursor);
        // The offset counts from the start of the file even when the window skipped part of it, so
        // the next read can continue as usual.
        EXPECT_EQ(tail->cursor->offset, bytes.size());
        EXPECT_EQ(skippedPartNotice(*tail).has_value(), c.skipped > 0);
    }

    // More appended since a cursor than the window holds: the read starts over in the window.
    transcript.write(bytes.left(20));
    auto first = openRegularFile(transcript.path());
    // 20 bytes fit in the window of 35, so nothing is skipped and the cursor stands at 20.
    const auto head = readTail(*first, transcript.path(), std::nullopt, 0, ReadToEnd::Yes, Final::No, &lineMessages, 35);
    ASSERT_TRUE(head && head->cursor);
    transcript.append(bytes.mid(20));
    auto second = openRegularFile(transcript.path());
    const auto rest = readTail(*second, transcript.path(), head->cursor, 0, ReadToEnd::Yes, Final::No, &lineMessages, 35);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->reset);
    EXPECT_EQ(rest->skippedBytes, 70);
    EXPECT_EQ(rest->committed.size(), 3u);
}

// A line many pieces long is read into a buffer grown once to its length, which then serves the pieces after it:
// growing it piece by piece would copy the line and fault in fresh memory at every step.
TEST(TranscriptTail, ALongLineIsReadIntoOneBufferOfItsLength)
{
    constexpr qsizetype kMiB = 1024 * 1024;
    struct Converted {
        qsizetype size;
        qsizetype capacity;
        bool padded;
    };
    static std::vector<Converted> converted;
    converted.clear();
    // Records the size, capacity and padding of each buffer as the converter receives it.
    const TailLineConverter recording = [](const QByteArray &lines, qint64 firstIndex) {
        converted.push_back({lines.size(), lines.capacity(), json::detail::hasPadding(lines)});
        return lineMessages(lines, firstIndex);
    };
    const Transcript transcript;
    const QByteArray longLine = "long " + QByteArray(5 * kMiB, 'x') + "\n";
    QByteArray bytes = "first\n" + longLine;
    for (int i = 0; i < 2000; ++i)
        bytes += "line " + QByteArray::number(i) + QByteArray(500, 'y') + "\n";
    transcript.write(bytes);

    const auto tail = readTail(transcript.path(), std::nullopt, 0, ReadToEnd::Yes, Final::No, recording);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->committed.size(), 2002u);
    ASSERT_GE(converted.size(), 2u);
    // Piece 0 holds "first", piece 1 the long line alone: 5 + 5242880 + 1 bytes.
    EXPECT_EQ(converted[1].size, longLine.size());
    // Room for the parser's padding, and little more.
    EXPECT_LT(converted[1].capacity, longLine.size() + 64 * 1024);
    for (const auto &piece : converted)
        EXPECT_TRUE(piece.padded);
}

// The statistics walk a transcript in pieces: every message once, in order, the whole file whatever its size.
TEST(TranscriptTail, PiecesHandEveryMessageOnceAndKeepNone)
{
    constexpr qsizetype kMiB = 1024 * 1024;
    const Transcript transcript;
    QByteArray bytes = lineOfSize(1, 100) + "\n";
    bytes += lineOfSize(2, 3 * kMiB) + "\n"; // longer than a piece
    for (int number = 3; number <= 400; ++number)
        bytes += lineOfSize(number, 200 + number * 37) + "\n";
    bytes += lineOfSize(401, 300); // unterminated
    transcript.write(bytes);

    // The ids are copied out inside the callback, and the piece count shows that the file did not
    // come as one batch.
    QStringList seen;
    int pieces = 0;
    EXPECT_TRUE(forEachMessagePiece(transcript.session(), [&](std::span<const ChatMessage> messages) {
        ++pieces;
        for (const auto &message : messages)
            seen << message.id;
    }));
    EXPECT_GT(pieces, 2);
    const auto whole = readWholeTail(transcript.session());
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ(seen, ids(**whole));
    // 401 includes the unterminated line, so the walk hands over the provisional message as well.
    EXPECT_EQ(seen.size(), 401);

    // No file was written here. The plain bool gives false both for this and for an unsupported
    // type.
    const Transcript missing;
    EXPECT_FALSE(forEachMessagePiece(missing.session(), [](std::span<const ChatMessage>) {}));
    EXPECT_FALSE(forEachMessagePiece(transcript.session(Agent::ProviderType::Gemini), [](std::span<const ChatMessage>) {}));
}

TEST(TranscriptTail, MissingFileFails)
{
    const Transcript transcript;
    const auto tail = readTail(transcript.session(), std::nullopt, 0, ReadToEnd::Yes, Final::No);
    ASSERT_FALSE(tail);
    EXPECT_EQ(tail.error().code, ReadError::Code::NotFound);

    const auto whole = readWholeTail(transcript.session());
    // The outer optional is set because the type has a tail; the empty inner one says that the
    // file could not be read.
    ASSERT_TRUE(whole);
    EXPECT_FALSE(*whole);
}

TEST(TranscriptTail, WholeReadAppendsProvisionalMessages)
{
    const Transcript transcript;
    transcript.write(line(1) + "\n" + line(2));
    const auto whole = readWholeTail(transcript.session());
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ(ids(**whole), QStringList({"m-1", "m-2"}));
}

TEST(TranscriptTail, ConverterGetsThePositionOfItsFirstMessage)
{
    // Kinds that number their ids need the count before each batch: committed, then provisional after it.
    static std::vector<qint64> firstIndexes;
    firstIndexes.clear();
    const TailLineConverter counting = [](const QByteArray &lines, qint64 firstIndex) {
        firstIndexes.push_back(firstIndex);
        return lineMessages(lines, firstIndex);
    };
    const Transcript transcript;
    transcript.write("a\nb\nc");
    const auto first = readTail(transcript.path(), std::nullopt, 0, ReadToEnd::Yes, Final::No, counting);
    ASSERT_TRUE(first);
    // "a" and "b" are committed from index 0, then "c" is converted as provisional from index 2.
    EXPECT_EQ(firstIndexes, std::vector<qint64>({0, 2}));
    transcript.append("\nd\n");
    firstIndexes.clear();
    const auto second = readTail(transcript.path(), first->cursor, 0, ReadToEnd::Yes, Final::No, counting);
    ASSERT_TRUE(second);
    // The cursor counts two messages, so "c" gets index 2 again and keeps its id on being
    // committed. There is one call only: with no unterminated line left, the converter is not run
    // for an empty batch.
    EXPECT_EQ(firstIndexes, std::vector<qint64>({2}));
    EXPECT_EQ(ids(second->committed), QStringList({"2", "3"}));
}

} // namespace
} // namespace kestrune
