/*
 * Reads a growing rollout step by step and checks that the steps add up to one whole read. A read
 * starts at a cursor and returns committed messages, provisional ones from a last line that has no
 * line feed yet, and the cursor for the next read. Passing that cursor back is what makes the
 * steps join up, since it carries both the position and the number of messages so far. Ids such as
 * "openai#3" come from that number, so a wrong cursor shows up as missing, repeated or renumbered
 * messages.
 */
#include "providers/codex/codex_tail.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using JSONLTail::Final;
using JSONLTail::ReadToEnd;

// Gives one line without its line feed, so that a test can leave it open. The number is also used
// as the seconds of the time stamp, padded to two digits, and must stay below 60 for the time to
// be valid.
QByteArray prompt(int number, const char *role = "user")
{
    return QStringLiteral(R"({"timestamp":"2025-03-14T09:00:%1Z","type":"response_item","payload":{"type":"message",)"
                          R"("role":"%2","content":[{"type":"input_text","text":"message %3"}]}})")
        .arg(number, 2, 10, QChar(u'0'))
        .arg(QLatin1StringView(role))
        .arg(number)
        .toUtf8();
}

// Lines that give no message, so that the numbering must count messages and not lines.
const QByteArray kNoise = R"({"type":"response_item","payload":{"type":"reasoning","summary":[],"content":null}})";

std::vector<QString> ids(const std::vector<ChatMessage> &messages)
{
    std::vector<QString> result;
    for (const ChatMessage &message : messages)
        result.push_back(message.id);
    return result;
}

// The range is half open: from 3 to 5 gives openai#3 and openai#4.
std::vector<QString> expectedIds(int from, int to)
{
    std::vector<QString> result;
    for (int number = from; number < to; ++number)
        result.push_back(QStringLiteral("openai#%1").arg(number));
    return result;
}

class CodexTailTest : public ::testing::Test {
protected:
    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Truncate)
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void append(const QByteArray &bytes) { write(bytes, QIODevice::Append); }

    // A limit of 0 means read to the end, and a positive one asks for a single bounded step. On an
    // error the failure is recorded and an empty tail is returned, so the test does not touch a
    // missing value.
    MessageTail read(const std::optional<JSONLCursor> &after, Final final = Final::No, qint64 maxBytes = 0)
    {
        auto tail = readCodexTail(m_path, after, maxBytes, maxBytes > 0 ? ReadToEnd::No : ReadToEnd::Yes, final);
        EXPECT_TRUE(tail) << (tail ? QString() : tail.error().message).toStdString();
        return tail ? std::move(tail).value() : MessageTail{};
    }

    QTemporaryDir m_folder;
    // Built from m_folder, so it has to be declared after it.
    const QString m_path = m_folder.filePath(QStringLiteral("rollout.jsonl"));
};

TEST_F(CodexTailTest, ReadsInStepsGiveTheSameMessagesAsOneWholeRead)
{
    write(prompt(0) + '\n' + kNoise + '\n' + prompt(1, "assistant") + '\n' + prompt(2) + '\n');
    const MessageTail first = read(std::nullopt);
    EXPECT_TRUE(first.reset);
    EXPECT_EQ(ids(first.committed), expectedIds(0, 3));
    ASSERT_TRUE(first.cursor);
    // Four lines were read but three messages came out, and the next read numbers on from 3.
    EXPECT_EQ(first.cursor->messageCount, 3);

    append(kNoise + '\n' + prompt(3, "assistant") + '\n' + prompt(4) + '\n');
    const MessageTail second = read(first.cursor);
    EXPECT_FALSE(second.reset);
    EXPECT_EQ(ids(second.committed), expectedIds(3, 5));
    EXPECT_FALSE(second.hasMore || second.unfinished);

    std::vector<ChatMessage> stepped = first.committed;
    stepped.insert(stepped.end(), second.committed.begin(), second.committed.end());
    // Compares whole messages and not just ids, so a text or time that depended on where a read
    // began would be noticed.
    EXPECT_EQ(stepped, read(std::nullopt).committed);
}

TEST_F(CodexTailTest, BoundedStepsYieldEveryMessageOnce)
{
    QByteArray bytes;
    for (int number = 0; number < 20; ++number)
        bytes += prompt(number) + '\n' + kNoise + '\n';
    write(bytes);

    std::vector<ChatMessage> stepped;
    std::optional<JSONLCursor> cursor;
    int reads = 0;
    // The cap of 100 reads ends the loop if hasMore never clears, in which case the comparisons
    // below fail instead of the test hanging.
    for (bool more = true; more && reads < 100; ++reads) {
        // A prompt and its noise line take about 240 bytes, so a step of 300 usually ends inside a
        // line. Even with Final::Yes such a line must wait for the next step, because the byte
        // limit cut it and not the end of the file.
        const MessageTail tail = read(cursor, Final::Yes, 300);
        stepped.insert(stepped.end(), tail.committed.begin(), tail.committed.end());
        cursor = tail.cursor;
        ASSERT_TRUE(cursor);
        more = tail.hasMore;
    }
    // Shows that the limit took effect: a single read of the whole file would pass the comparisons
    // below without testing any step.
    EXPECT_GT(reads, 5);
    EXPECT_EQ(stepped, read(std::nullopt).committed);
    EXPECT_EQ(ids(stepped), expectedIds(0, 20));
}

TEST_F(CodexTailTest, NumberingRunsOnAcrossTheReadsOfALargeFile)
{
    // Several megabytes, so that a whole read goes through more than one buffer and the ids must carry on.
    const QByteArray output = R"({"type":"response_item","payload":{"type":"function_call_output","output":")"
                              + QByteArray(20000, 'o') + "\"}}\n";
    QByteArray bytes;
    int messages = 0;
    while (bytes.size() < 3 * 1024 * 1024) {
        // The remainder keeps the seconds valid. Texts repeat after 60 messages, so it is the ids,
        // which run on to the full count, that reveal a restarted numbering.
        bytes += prompt(messages % 60) + '\n' + output;
        ++messages;
    }
    write(bytes);
    const MessageTail whole = read(std::nullopt);
    EXPECT_EQ(ids(whole.committed), expectedIds(0, messages));

    std::vector<ChatMessage> stepped;
    std::optional<JSONLCursor> cursor;
    for (bool more = true; more;) {
        const MessageTail tail = read(cursor, Final::No, 256 * 1024);
        stepped.insert(stepped.end(), tail.committed.begin(), tail.committed.end());
        cursor = tail.cursor;
        ASSERT_TRUE(cursor);
        more = tail.hasMore;
    }
    EXPECT_EQ(stepped, whole.committed);
}

TEST_F(CodexTailTest, AnUnterminatedLastLineIsProvisionalUntilItEnds)
{
    write(prompt(0) + '\n' + prompt(1, "assistant"));
    const MessageTail whole = read(std::nullopt);
    // The cursor stops after the last line feed, so the open line is given as provisional and will
    // be read again.
    EXPECT_EQ(ids(whole.committed), expectedIds(0, 1));
    EXPECT_EQ(ids(whole.provisional), expectedIds(1, 2));
    EXPECT_TRUE(whole.unfinished);
    EXPECT_TRUE(whole.hasMore) << "bytes remain after the committed part";

    const MessageTail again = read(whole.cursor);
    EXPECT_TRUE(again.committed.empty());
    EXPECT_EQ(ids(again.provisional), expectedIds(1, 2));
    // Nothing new could be committed from this cursor, so hasMore is false. A caller that loops
    // while it is true stops here and does not spin on the open line.
    EXPECT_FALSE(again.hasMore);
    EXPECT_TRUE(again.unfinished);

    append("\n");
    const MessageTail ended = read(again.cursor);
    EXPECT_EQ(ids(ended.committed), expectedIds(1, 2));
    // The message keeps its id and content when it moves from provisional to committed, so a
    // caller can replace the one with the other.
    EXPECT_EQ(ended.committed, whole.provisional);
    EXPECT_TRUE(ended.provisional.empty());
    EXPECT_FALSE(ended.unfinished);

    // A half-written line gives no message, yet the file is still unfinished.
    append(prompt(2).left(40));
    // Cut at 40 bytes, the line is not valid JSON and cannot even be shown provisionally.
    const MessageTail partial = read(ended.cursor);
    EXPECT_TRUE(partial.committed.empty() && partial.provisional.empty());
    EXPECT_TRUE(partial.unfinished);
    EXPECT_FALSE(partial.hasMore);
}

TEST_F(CodexTailTest, AFinalReadCommitsTheUnterminatedLine)
{
    write(prompt(0) + '\n' + prompt(1));
    // Final::Yes states that no more will be written, so the end of the file counts as the end of
    // the line.
    const MessageTail tail = read(std::nullopt, Final::Yes);
    EXPECT_EQ(ids(tail.committed), expectedIds(0, 2));
    EXPECT_TRUE(tail.provisional.empty());
    EXPECT_FALSE(tail.unfinished || tail.hasMore);
}

TEST_F(CodexTailTest, AReplacedFileStartsOverAtZero)
{
    write(prompt(0) + '\n' + prompt(1) + '\n');
    const MessageTail before = read(std::nullopt);
    ASSERT_TRUE(before.cursor);

    ASSERT_TRUE(QFile::remove(m_path));
    // The new file is longer than the old one and its lines have the same length, so the old
    // position would fall neatly on a line start. A check for a shrunken file or a broken line
    // would miss the change.
    write(prompt(7) + '\n' + prompt(8) + '\n' + prompt(9) + '\n');
    const MessageTail after = read(before.cursor);
    EXPECT_TRUE(after.reset);
    EXPECT_EQ(ids(after.committed), expectedIds(0, 3));
    EXPECT_EQ(after.committed.front().text(), QStringLiteral("message 7"));
    EXPECT_EQ(after.cursor->messageCount, 3);
}

TEST_F(CodexTailTest, CodexSessionsReadThroughTheTail)
{
    write(prompt(0) + '\n' + prompt(1, "assistant"));
    const Agent::Session session(std::nullopt, QStringLiteral("rollout"), m_path, QStringLiteral("/w"),
                                 Date::distantPast(), Agent::ProviderType::Openai);
    EXPECT_TRUE(supportsTail(session));
    const auto tail = readTail(session, std::nullopt, 0, ReadToEnd::Yes, Final::No);
    // Two layers are checked: the outer one holds a read error, the inner one is empty if no tail
    // is given.
    ASSERT_TRUE(tail && tail->has_value());
    EXPECT_EQ(ids((*tail)->committed), expectedIds(0, 1));

    const auto whole = readWholeTail(session);
    ASSERT_TRUE(whole && *whole);
    // The whole read includes the open last line, which the tail above left out of its committed
    // messages.
    EXPECT_EQ(ids(**whole), expectedIds(0, 2));

    const Agent::Session missing(std::nullopt, QStringLiteral("gone"), m_folder.filePath(QStringLiteral("gone.jsonl")),
                                 QStringLiteral("/w"), Date::distantPast(), Agent::ProviderType::Openai);
    const auto failed = readTail(missing, std::nullopt, 0, ReadToEnd::Yes, Final::No);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ReadError::Code::NotFound);
}

} // namespace
} // namespace kestrune
