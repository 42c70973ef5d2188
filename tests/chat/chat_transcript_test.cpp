/*
 * Checks how a transcript is loaded, refreshed and looked up by row. Most tests write agent lines
 * to a file, load it, change the file and refresh, then compare row ids and render keys between
 * the two transcripts. Ids tell which rows exist, while keys tell whether a row may be treated as
 * unchanged. The later tests need no file: they use an in-memory reader or build transcripts
 * straight from messages.
 */
#include "chat/chat_transcript.h"

#include "transcript_fixture.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace testing::ClaudeLine;
using testing::TranscriptFile;

// EXPECT_TRUE stands here because ASSERT_TRUE cannot be used in a function that returns a value.
ChatTranscript loaded(const TranscriptFile &file)
{
    auto result = ChatTranscript::load(file.session(), file.project());
    EXPECT_TRUE(result);
    return std::move(result).value();
}

// Refreshing gives a new transcript and leaves the argument as it was, so a test can compare the
// state before and after.
ChatTranscript refreshed(const ChatTranscript &transcript)
{
    auto result = transcript.refreshed();
    EXPECT_TRUE(result);
    return std::move(result).value();
}

QStringList ids(const ChatTranscript &transcript)
{
    QStringList result;
    for (const auto &row : transcript.messages())
        result << row.id;
    return result;
}

// The count is capped at the number of keys, so a transcript with too few rows fails the
// comparison instead of reading past the end.
std::vector<QString> firstKeys(const ChatTranscript &transcript, std::size_t count)
{
    const auto &keys = transcript.renderKeys();
    return {keys.begin(), keys.begin() + std::ptrdiff_t(std::min(count, keys.size()))};
}

TEST(ChatTranscript, AppendedLinesExtendTheRowsAndKeepThePrefix)
{
    const TranscriptFile file;
    file.write(user("u1", "Fix the build") + assistant("a1", "Looking."));
    const auto first = loaded(file);
    ASSERT_EQ(ids(first), (QStringList{"u1", "a1"}));
    EXPECT_TRUE(first.cursor());
    EXPECT_EQ(first.provisionalCount(), 0);
    // row() is the way back from a render key to its index: the key at index 1 must give 1.
    EXPECT_EQ(first.row(first.renderKeys()[1]), 1);

    file.append(user("u2", "And the tests") + assistant("a2", "Done."));
    const auto second = refreshed(first);
    EXPECT_EQ(ids(second), (QStringList{"u1", "a1", "u2", "a2"}));
    // Rows that were there before the append keep their keys. If a refresh gave them new ones,
    // unchanged rows would look changed.
    EXPECT_EQ(firstKeys(second, 2), first.renderKeys());
    EXPECT_FALSE(second.hasSameRows(first));
    EXPECT_EQ(second.row(second.renderKeys()[3]), 3);

    // Nothing appended: the same rows, so the chat need not touch its list.
    const auto third = refreshed(second);
    EXPECT_TRUE(third.hasSameRows(second));
    // With nothing new to read, the cursor stays where it was too.
    EXPECT_EQ(third.cursor(), second.cursor());
}

TEST(ChatTranscript, TheLastToolRowIsGroupedAgainWithNewToolActivity)
{
    struct Case {
        const char *name;
        QByteArray last;          // what the transcript ends with before the append
        QStringList rowsAfter;    // ids after the append
        bool lastKeptRowReKeyed;  // the row before the new lines got a new key
    };
    // In the first case call c2 joins the group of c1. The row keeps its id "tools:c1", but its
    // content grew, so its key must change. In the second case a thinking row ends the transcript;
    // it is not part of a tool group, so it keeps its key and c2 starts a row of its own.
    const Case cases[] = {
        {"a tool run is taken back and joined",
         toolCall("c1", "toolu_1", "make") + toolResult("r1", "toolu_1", "ok"),
         {"u1", "tools:c1"},
         true},
        {"a thinking row stays", thinking("t1", "Which target?"), {"u1", "thought:t1", "tools:c2"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptFile file;
        file.write(user("u1", "Build it") + c.last);
        const auto before = loaded(file);
        file.append(toolCall("c2", "toolu_2", "make test") + toolResult("r2", "toolu_2", "passed"));
        const auto after = refreshed(before);
        EXPECT_EQ(ids(after), c.rowsAfter);
        EXPECT_EQ(after.renderKeys()[0], before.renderKeys()[0]);
        // Index 1 is the last row before the append in both cases. The comparison yields true when
        // its key changed, which is what the case states.
        EXPECT_EQ(after.renderKeys()[1] != before.renderKeys()[1], c.lastKeptRowReKeyed);
    }
}

TEST(ChatTranscript, ProvisionalRowsShowOnlyVisibleTextAndAreReplaced)
{
    const TranscriptFile file;
    file.write(user("u1", "Hi"));
    // The agent is still writing its answer: the line has no newline yet.
    auto partial = assistant("a1", "Hel");
    // Dropping the last byte takes the newline off, which makes the line unfinished: it is shown,
    // but counted as provisional.
    partial.chop(1);
    file.append(partial);
    const auto first = loaded(file);
    EXPECT_EQ(ids(first), (QStringList{"u1", "a1"}));
    EXPECT_EQ(first.provisionalCount(), 1);

    // write replaces the whole file, here with the same first line and the finished answer. The
    // partial row must give way to the complete one and not stand beside it.
    file.write(user("u1", "Hi") + assistant("a1", "Hello there"));
    const auto completed = refreshed(first);
    EXPECT_EQ(ids(completed), (QStringList{"u1", "a1"}));
    EXPECT_EQ(completed.provisionalCount(), 0);
    EXPECT_EQ(completed.renderKeys()[0], first.renderKeys()[0]);
    // The id "a1" is the same before and after, so the new key is what tells that the text went
    // from "Hel" to "Hello there".
    EXPECT_NE(completed.renderKeys()[1], first.renderKeys()[1]);

    // An unterminated line of white space only is not a row and does not count.
    auto blank = assistant("a2", " \\n ");
    blank.chop(1);
    file.append(blank);
    const auto withBlank = refreshed(completed);
    EXPECT_EQ(withBlank.rowCount(), 2);
    EXPECT_EQ(withBlank.provisionalCount(), 0);
}

TEST(ChatTranscript, ATruncatedOrReplacedFileIsReadAgainFromTheStart)
{
    const TranscriptFile file;
    file.write(user("u1", "One") + assistant("a1", "Two") + user("u2", "Three"));
    const auto before = loaded(file);
    // The new content is shorter than what was already read, so reading cannot go on from the old
    // position. None of the three old rows may remain.
    file.write(user("x1", "Else"));
    const auto after = refreshed(before);
    EXPECT_EQ(ids(after), (QStringList{"x1"}));
    EXPECT_EQ(after.provisionalCount(), 0);
}

TEST(ChatTranscript, ErrorsAndCancellation)
{
    const TranscriptFile file;
    file.write(user("u1", "One"));
    // The flag is set before the load starts, so the outcome does not depend on timing.
    const std::atomic<bool> cancelled{true};
    const auto load = ChatTranscript::load(file.session(), file.project(), &cancelled);
    ASSERT_FALSE(load);
    EXPECT_TRUE(load.error().isCancelled());

    // The path names a file that does not exist. That has to come back as a read error with a
    // message, distinct from a cancellation.
    const Agent::Session missing(std::nullopt, QStringLiteral("gone"), file.path() + QStringLiteral(".missing"),
                                 QStringLiteral("-tmp-app"), Date(), Agent::ProviderType::Claude);
    const auto failed = ChatTranscript::load(missing, file.project());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, TranscriptError::Kind::Read);
    EXPECT_FALSE(failed.error().read.message.isEmpty());
}

// Stands for the store of an agent that is read whole (Gemini, Cursor, ...).
class FixedReader final : public Agent::ProjectReader {
public:
    // Public, so that a test can change the store between a load and a refresh. loadMessages hands
    // out the list as it is at the time of the call.
    std::vector<ChatMessage> messages;
    std::vector<Agent::Session> loadSessions(const Agent::Project &) const override { return {}; }
    Agent::MessagesResult loadMessages(const Agent::Project &, const Agent::Session &) const override
    {
        return messages;
    }
};

TEST(ChatTranscript, SessionsWithoutAnIncrementalReaderAreLoadedWhole)
{
    auto reader = std::make_shared<FixedReader>();
    reader->messages = {ChatMessage(QStringLiteral("1"), MessageRole::User, MessageContent::text(QStringLiteral("a")))};
    // The project shares the reader with the test, so a message pushed later is seen by the
    // refresh. The paths need not exist, as the reader does not open them.
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/nonexistent/p"), reader);
    const Agent::Session session(std::nullopt, QStringLiteral("s"), QStringLiteral("/nonexistent/p/s.json"),
                                 QStringLiteral("p"), Date(), Agent::ProviderType::Gemini);
    auto first = ChatTranscript::load(session, project);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rowCount(), 1);
    // A store that is read whole has no position to continue from, so there is no cursor, neither
    // now nor after the refresh.
    EXPECT_FALSE(first->cursor());

    reader->messages.push_back(
        ChatMessage(QStringLiteral("2"), MessageRole::Assistant, MessageContent::text(QStringLiteral("b"))));
    const auto second = first->refreshed();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->rowCount(), 2);
    EXPECT_FALSE(second->cursor());
}

ChatMessage text(const QString &id, MessageRole role, const QString &value)
{
    return ChatMessage(id, role, MessageContent::text(value));
}

const Agent::Session kSession(std::nullopt, QStringLiteral("s"), QStringLiteral("/t/s.jsonl"), QStringLiteral("p"),
                              Date(), Agent::ProviderType::Claude);
const Agent::Project kProject(QStringLiteral("p"), QStringLiteral("/t"));

TEST(ChatTranscript, RowsSharingAKeyAreFoundAtTheFirst)
{
    // The first two messages agree in id, role and text and so get equal keys. Looking up that key
    // must give 0, not 1, and the duplicate must not shift the third row, which is still found at
    // 2.
    const std::vector<ChatMessage> messages{text("m", MessageRole::User, "same"), text("m", MessageRole::User, "same"),
                                            text("n", MessageRole::User, "other")};
    const ChatTranscript transcript(kSession, kProject, messages);
    ASSERT_EQ(transcript.renderKeys()[0], transcript.renderKeys()[1]);
    EXPECT_EQ(transcript.row(transcript.renderKeys()[0]), 0);
    EXPECT_EQ(transcript.row(transcript.renderKeys()[2]), 2);
    EXPECT_FALSE(transcript.row(QStringLiteral("nothing")));
    EXPECT_TRUE(ChatTranscript(kSession, kProject, {}).isEmpty());
}

TEST(ChatTranscript, PrefetchItemsAreTheRowsBeforeTheEndNearestFirst)
{
    std::vector<ChatMessage> messages;
    // Each id is the row's index as text, so the ids checked below tell directly which rows were
    // chosen.
    for (int index = 0; index < 400; ++index)
        messages.push_back(text(QString::number(index), index % 2 ? MessageRole::Assistant : MessageRole::User,
                                QStringLiteral("row %1").arg(index)));
    ContentBlock thought;
    thought.type = QStringLiteral("thinking");
    thought.thinking = QStringLiteral("hmm");
    messages.push_back(ChatMessage(QStringLiteral("think"), MessageRole::Assistant, MessageContent::blocks({thought})));
    const ChatTranscript transcript(kSession, kProject, messages);
    ASSERT_EQ(transcript.rowCount(), 401);

    // An end past the last row counts as the row count, 401. The items come from the 300 rows
    // before the end, 101 to 400, and passing 401 itself gives the same number.
    const auto all = transcript.prefetchItems(1000);
    ASSERT_EQ(all.size(), 300u - 1); // rows 101..400 without the thought at 400
    EXPECT_EQ(all.front().second.id, QStringLiteral("399"));
    EXPECT_EQ(all.back().second.id, QStringLiteral("101"));
    EXPECT_EQ(transcript.prefetchItems(401).size(), all.size());
    EXPECT_EQ(all.front().first, transcript.renderKeys()[399]);
    EXPECT_TRUE(transcript.prefetchItems(0).empty());
    // The end is exclusive: with 3 the candidates are rows 2, 1 and 0, and row 2 comes first as
    // the nearest.
    const auto few = transcript.prefetchItems(3);
    ASSERT_EQ(few.size(), 3u);
    EXPECT_EQ(few.front().second.id, QStringLiteral("2"));
}

} // namespace
} // namespace kestrune
