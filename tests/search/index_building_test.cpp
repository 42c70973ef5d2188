/*
 * Drives the index through real builds and checks when a session is built, extended, delayed or
 * given up. Tests write a source with a chosen change time, call index(), and read the outcome,
 * the record and the stored text; they let time pass by moving harness.clock. Line-based Claude
 * transcripts are continued from a cursor, while Gemini sessions are parsed whole, through a
 * provider registry that the derived fixture installs. Two tests request the process-wide quit and
 * check in a child process that nothing is recorded.
 */
#include "search/content_search_index.h"

#include "base/background_work.h"
#include "model/provider_registry.h"
#include "search_test_support.h"

#include <gtest/gtest.h>

#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using Freshness = ContentSearchIndex::Freshness;
using Outcome = ContentSearchIndex::IndexOutcome;
using testing::IndexHarness;
using testing::textOf;

const Outcome kIndexed{Outcome::Kind::Indexed, std::nullopt};
const Outcome kCurrent{Outcome::Kind::Current, std::nullopt};

// The text goes into the JSON as it is, so it must not hold quotes, backslashes or line breaks. No
// newline is added: callers append it, or leave it off to imitate a line still being written.
QByteArray claudeLine(const QByteArray &id, const QByteArray &text)
{
    return R"({"type":"user","message":{"role":"user","content":")" + text + R"("},"uuid":")" + id
           + R"(","timestamp":"2026-03-02T09:00:00Z"})";
}

// Splits the time into whole seconds and nanoseconds, so 12.5 becomes 12 and 500000000. Expects a
// time from 1970 on, as an earlier fraction would give negative nanoseconds. Access and
// modification time get the same value.
void setModified(const QString &path, Date when)
{
    const double seconds = when.secondsSince1970();
    timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = long((seconds - double(times[0].tv_sec)) * 1e9);
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class IndexBuilding : public ::testing::Test {
protected:
    IndexHarness harness;
    std::shared_ptr<ContentSearchIndex> index = harness.open();
    const Agent::Project project{u"p"_s, u"/work/p"_s};

    [[nodiscard]] QString storePath(const QString &name) const { return harness.root.path() + u'/' + name; }

    // A Claude Code transcript with the lines, last changed `age` seconds before the harness's clock.
    Agent::Session transcript(const QString &name, const QByteArray &bytes, double age = 600)
    {
        const QString path = storePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // Comes after the close, as a later write would set the modification time to the real
        // clock again.
        setModified(path, harness.clock.addingSeconds(-age));
        return testing::session(path);
    }

    void append(const Agent::Session &session, const QByteArray &bytes, double age = 600)
    {
        QFile file(session.filePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
        file.close();
        setModified(session.filePath(), harness.clock.addingSeconds(-age));
    }

    ContentSearchIndex::Record recordOf(const Agent::Session &session) const
    {
        // An unknown key gives a default record, not a failure, so a test has to know that the
        // session was recorded before it relies on the fields.
        return index->manifest().records.value(session.key().description());
    }
};

TEST_F(IndexBuilding, AppendsWhatATranscriptGrewBy)
{
    const auto session = transcript(u"a.jsonl"_s, claudeLine("u1", "first prompt") + '\n' + claudeLine("u2", "second") + '\n');
    EXPECT_EQ(index->index(session, project), kIndexed);
    const auto before = recordOf(session);
    EXPECT_EQ(textOf(index->entry(session)), "first prompt\nsecond\n");
    ASSERT_TRUE(before.cursor);
    EXPECT_EQ(index->index(session, project), kCurrent);

    append(session, claudeLine("u3", "third **line**") + '\n', 300);
    EXPECT_EQ(index->freshness(session).kind, Freshness::Kind::Stale);
    EXPECT_EQ(index->index(session, project), kIndexed);
    const auto after = recordOf(session);
    EXPECT_EQ(after.file, before.file);
    // The Markdown stars are dropped, so the growth is the 10 bytes of "third line" and 1 for the
    // line break: 11 in all.
    EXPECT_EQ(after.textLength, before.textLength + qsizetype(sizeof("third line") - 1) + 1);
    EXPECT_EQ(harness.readFile(after.file + u".txt"_s), "first prompt\nsecond\nthird line\n");
    EXPECT_EQ(harness.readFile(after.file + u".low"_s), "first prompt\nsecond\nthird line\n");
    EXPECT_TRUE(index->retired().empty());
}

TEST_F(IndexBuilding, StartsANewPairWhenTheTranscriptIsReplaced)
{
    const auto session = transcript(u"a.jsonl"_s, claudeLine("u1", "a long first prompt") + '\n' + claudeLine("u2", "more") + '\n');
    ASSERT_EQ(index->index(session, project), kIndexed);
    const auto before = recordOf(session);

    // Same path, so the same session key, but the old text is no longer the start of the file;
    // continuing from the stored cursor would mix two transcripts.
    transcript(u"a.jsonl"_s, claudeLine("x1", "Short") + '\n', 300);
    EXPECT_EQ(index->index(session, project), kIndexed);
    const auto after = recordOf(session);
    EXPECT_NE(after.file, before.file);
    EXPECT_EQ(index->retired(), std::vector<QString>{before.file});
    EXPECT_EQ(textOf(index->entry(session)), "Short\n");
    EXPECT_EQ(QByteArray(index->entry(session)->lowered.view().toByteArray()), "short\n");
}

TEST_F(IndexBuilding, WaitsAMinuteForAnUnterminatedLastLine)
{
    // The last line has no line break and the file changed 10 seconds ago, so the line is held
    // back and 60 - 10 = 50 seconds remain.
    const auto session = transcript(u"a.jsonl"_s, claudeLine("u1", "done") + '\n' + claudeLine("u2", "being written"), 10);
    ASSERT_EQ(index->index(session, project), kIndexed);
    EXPECT_TRUE(recordOf(session).unfinishedTail);
    EXPECT_EQ(textOf(index->entry(session)), "done\n");
    const auto cooling = index->freshness(session);
    EXPECT_EQ(cooling.kind, Freshness::Kind::Cooling);
    EXPECT_DOUBLE_EQ(cooling.seconds, 50);
    EXPECT_EQ(index->index(session, project), (Outcome{Outcome::Kind::Cooling, 50.0}));

    harness.clock = harness.clock.addingSeconds(51);
    ASSERT_EQ(index->index(session, project), kIndexed);
    EXPECT_FALSE(recordOf(session).unfinishedTail);
    EXPECT_EQ(textOf(index->entry(session)), "done\nbeing written\n");
    EXPECT_FALSE(index->manifest().encode().contains("unfinishedTail"));
}

TEST_F(IndexBuilding, RebuildsFromNothingWhenAFileIsShort)
{
    const auto session = transcript(u"a.jsonl"_s, claudeLine("u1", "some text") + '\n');
    ASSERT_EQ(index->index(session, project), kIndexed);
    const auto before = recordOf(session);
    index->saveManifest();
    ASSERT_TRUE(QFile::resize(harness.folder() + u'/' + before.file + u".low"_s, 3));
    // Dropping the old index first releases the lock; opened beside it, the new one could not
    // write.
    index = nullptr;
    index = harness.open(); // no cached text: the files are read again

    const auto fresh = index->freshness(session);
    EXPECT_EQ(fresh.kind, Freshness::Kind::Stale);
    EXPECT_FALSE(fresh.record);
    EXPECT_FALSE(index->entry(session));
    ASSERT_EQ(index->index(session, project), kIndexed);
    EXPECT_NE(recordOf(session).file, before.file);
    EXPECT_EQ(textOf(index->entry(session)), "some text\n");
}

TEST_F(IndexBuilding, LeavesTheTextOfASessionWhoseSourceIsGone)
{
    const auto session = transcript(u"a.jsonl"_s, claudeLine("u1", "kept") + '\n');
    ASSERT_EQ(index->index(session, project), kIndexed);
    ASSERT_TRUE(QFile::remove(session.filePath()));
    EXPECT_EQ(index->index(session, project), kCurrent);
    EXPECT_EQ(textOf(index->entry(session)), "kept\n");
}

// A folder where a transcript file should be: every read of it fails.
TEST_F(IndexBuilding, BacksOffAndGivesUpUntilTheSourceChanges)
{
    const QString path = storePath(u"broken.jsonl"_s);
    ASSERT_TRUE(QDir().mkpath(path));
    setModified(path, Date(1'600'000'000));
    const auto session = testing::session(path);

    // Each failure sets the next wait: 5, 30, then 120 seconds. The second call comes with the
    // clock unmoved, so the full wait is still ahead; moving the clock by exactly the wait allows
    // the next try.
    for (const double delay : {5.0, 30.0, 120.0}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(index->index(session, project), (Outcome{Outcome::Kind::Failed, delay}));
        EXPECT_EQ(index->index(session, project), (Outcome{Outcome::Kind::Cooling, delay}));
        harness.clock = harness.clock.addingSeconds(delay);
    }
    EXPECT_FALSE(index->isGivenUp(session));
    // The fourth failure carries no delay: nothing more is tried, and even an hour later the
    // answer is Current although the session is not indexed. Current therefore means that there is
    // nothing to do, not that text exists.
    EXPECT_EQ(index->index(session, project), (Outcome{Outcome::Kind::Failed, std::nullopt}));
    EXPECT_TRUE(index->isGivenUp(session));
    harness.clock = harness.clock.addingSeconds(3600);
    EXPECT_EQ(index->index(session, project), kCurrent);
    EXPECT_FALSE(index->isIndexed(session));

    setModified(path, Date(1'600'000'100));
    EXPECT_FALSE(index->isGivenUp(session));
    // A new modification time clears the count of failures, so the waits start at 5 again.
    EXPECT_EQ(index->index(session, project), (Outcome{Outcome::Kind::Failed, 5.0}));
}

class IndexBuildingDeathTest : public IndexBuilding {};

// The request comes before index() is called. The outcome has to differ from Indexed and the
// session must stay without a record, so that it still counts as not built.
TEST_F(IndexBuildingDeathTest, ABuildStopsAtTheQuitRequest)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto session = transcript(u"a.jsonl"_s, claudeLine("u1", "first prompt") + '\n');
    EXPECT_EXIT(
        {
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();
            const bool cutShort = index->index(session, project).kind != Outcome::Kind::Indexed;
            const bool nothingRecorded = !index->manifest().records.contains(session.key().description());
            // _Exit runs no destructor, the temporary folder's neither.
            harness.root.remove();
            std::_Exit(stopped && cutShort && nothingRecorded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Sessions of agents whose stores are parsed whole, through a registry the test installs.
class WholeTranscriptBuilding : public IndexBuilding {
protected:
    // Keyed by session id and read at each load, so a test can change a session's messages between
    // two builds.
    QHash<QString, std::vector<ChatMessage>> transcripts;

    void SetUp() override
    {
        Agent::ProviderRegistry registry;
        registry.loadMessages = [this](const Agent::Session &session, const Agent::Project &) -> Agent::MessagesResult {
            return transcripts.value(session.id());
        };
        Agent::installProviderRegistry(std::move(registry));
    }
    // The registry is shared by the process and its loader points to this fixture, so it has to go
    // before the fixture does.
    void TearDown() override { Agent::installProviderRegistry({}); }

    Agent::Session geminiSession(const QString &name, std::vector<ChatMessage> messages)
    {
        // The content is a placeholder: messages come from the registry, and the file serves for
        // its size and modification time.
        const auto made = transcript(name, "{}");
        const Agent::Session session(std::nullopt, made.id(), made.filePath(), u"p"_s, Date(), Agent::ProviderType::Gemini);
        transcripts.insert(session.id(), std::move(messages));
        return session;
    }
};

TEST_F(WholeTranscriptBuilding, RebuildsAChangingSessionAtMostEvery30Seconds)
{
    const auto session = geminiSession(u"g.json"_s, {ChatMessage(u"1"_s, MessageRole::User, MessageContent::text(u"Hello"_s))});
    ASSERT_EQ(index->index(session, project), kIndexed);
    const auto before = recordOf(session);
    EXPECT_FALSE(before.cursor);

    harness.clock = harness.clock.addingSeconds(10);
    transcripts[session.id()].push_back(ChatMessage(u"2"_s, MessageRole::Assistant, MessageContent::text(u"World"_s)));
    append(session, " ", 0);
    // 10 of the 30 seconds since the last build have passed, which leaves 20. At exactly 30 the
    // build goes through, and it writes the whole text under a new stem.
    EXPECT_EQ(index->index(session, project), (Outcome{Outcome::Kind::Cooling, 20.0}));
    harness.clock = harness.clock.addingSeconds(20);
    EXPECT_EQ(index->index(session, project), kIndexed);
    EXPECT_NE(recordOf(session).file, before.file);
    EXPECT_EQ(textOf(index->entry(session)), "Hello\nWorld\n");
}

TEST_F(WholeTranscriptBuilding, RecordsASessionWithoutTextAsEmpty)
{
    ContentBlock call;
    call.type = u"tool_result"_s;
    call.content = MessageContent::text(u"  "_s);
    const auto session = geminiSession(u"blank.json"_s, {ChatMessage(u"1"_s, MessageRole::User, MessageContent::text(u" \n"_s)),
                                                         ChatMessage(u"2"_s, MessageRole::Tool, MessageContent::blocks({call}))});
    ASSERT_EQ(index->index(session, project), kIndexed);
    const auto record = recordOf(session);
    // Blank text in a user message or tool result adds nothing. The empty record still counts as
    // indexed, which tells the session apart from one not built yet, though it has no pair and no
    // entry.
    EXPECT_TRUE(record.empty);
    EXPECT_TRUE(record.file.isEmpty());
    EXPECT_EQ(record.textLength, 0);
    EXPECT_FALSE(index->entry(session));
    EXPECT_TRUE(index->isIndexed(session));
    EXPECT_EQ(harness.names().filter(u".txt"_s).size(), 0);
}

using WholeTranscriptBuildingDeathTest = WholeTranscriptBuilding;

// Readers stop at the next line once the quit has begun: a transcript read as it began may lack its end, and
// recorded it would stand for the session's text until the session changed again.
TEST_F(WholeTranscriptBuildingDeathTest, ATranscriptReadAsTheQuitBeganIsNotRecorded)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto session = geminiSession(u"g.json"_s, {});
            Agent::ProviderRegistry registry;
            registry.loadMessages = [](const Agent::Session &, const Agent::Project &) -> Agent::MessagesResult {
                (void)BackgroundWork::shared().stopAll(std::chrono::seconds(60));
                // Half a transcript is returned as a success, so the result itself does not show
                // the cut. The build has to look at the quit request after loading and drop text
                // it already holds.
                return std::vector{ChatMessage(u"1"_s, MessageRole::User, MessageContent::text(u"the first half"_s))};
            };
            Agent::installProviderRegistry(std::move(registry));
            const bool cutShort = index->index(session, project).kind != Outcome::Kind::Indexed;
            const bool nothingRecorded = !index->manifest().records.contains(session.key().description());
            // _Exit runs no destructor, the temporary folder's neither.
            harness.root.remove();
            std::_Exit(cutShort && nothingRecorded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
