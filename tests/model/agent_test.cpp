/*
 * Checks the session and project model: keys, preview text, date labels, sorting, matching of
 * changed files, path shortening, renumbering and JSON decoding. Small builders supply messages
 * and sessions with fixed defaults, so each case spells out only what it varies. Loading runs
 * through an in-memory provider that hands out projects, each carrying the shared reader to which
 * its own load calls go. The date label test also changes the process-wide default locale and puts
 * it back at its end.
 */
#include "model/agent.h"

#include "base/json.h"
#include "model/display_dates.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <QStringList>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::ProviderType;
using Agent::Session;

// Messages share the id "m" unless told otherwise, so tests that look at ids have to pass their
// own or compare against the shared one knowingly.
ChatMessage message(MessageRole role, const QString &text, const QString &id = QStringLiteral("m"))
{
    return ChatMessage(id, role, MessageContent::text(text));
}

// Holds a tool_use block with a name but no id or input, which is enough for its text to read
// "[Tool: Bash]" when the name is Bash.
ChatMessage toolCall(const QString &name)
{
    ContentBlock block;
    block.type = QStringLiteral("tool_use");
    block.name = name;
    return ChatMessage(QStringLiteral("t"), MessageRole::Assistant, MessageContent::blocks({block}));
}

// The file is always /store/s.jsonl and the kind Claude; the tests of changed paths rely on that
// file. Passing no messages means that none are held, which differs from passing an empty list.
Session session(std::optional<QString> lastMessage, std::optional<std::vector<ChatMessage>> messages = std::nullopt,
                Date lastModified = Date(0), const QString &id = QStringLiteral("s"))
{
    return Session(std::move(lastMessage), id, QStringLiteral("/store/s.jsonl"), QStringLiteral("p"), lastModified,
                   ProviderType::Claude, std::move(messages));
}

// QDateTime built from a day and a time uses the local time zone, so labels made in local time
// show the same hour and minute on any machine.
Date localDate(const QDate &day, int hour, int minute)
{
    return Date::fromDateTime(QDateTime(day, QTime(hour, minute)));
}

TEST(Session, KeyIsDerivedFromKindStandardizedFileAndId)
{
    const Session made(std::nullopt, QStringLiteral("abc"), QStringLiteral("/a/./b/../c.jsonl"), QStringLiteral("p"),
                       Date(1), ProviderType::Gemini);
    // Standardizing works on the path's text: in /a/./b/../c.jsonl the dot goes and b cancels with
    // the two dots, leaving /a/c.jsonl. Two spellings of one file therefore give equal keys, and
    // the file need not exist.
    EXPECT_EQ(made.key(), (SessionKey{ProviderType::Gemini, QStringLiteral("/a/c.jsonl"), QStringLiteral("abc")}));
    EXPECT_EQ(made.filePath(), QStringLiteral("/a/./b/../c.jsonl")); // the file as given stays
}

// The preview is sought from the newest message, the last in the list, backwards. Slash commands
// are passed over, but a blank message ends the search, and then the stored last message is used.
// Its surrounding space is trimmed and its line break becomes a space; if it is blank too, there
// is no preview.
TEST(Session, PreviewText)
{
    const QString longLine(200, u'x');
    struct Case {
        const char *name;
        std::optional<std::vector<ChatMessage>> messages;
        std::optional<QString> lastMessage;
        std::optional<QString> expected;
    };
    // In the first case /clear is skipped and "hello" is found. In the second the blank reply
    // stops the search before "hi" is reached, so "stored" is shown. The last case turns 200
    // characters into 160 and an ellipsis, 161 in all.
    const std::vector<Case> cases = {
        {"commands skipped", std::vector{message(MessageRole::User, "hello"), message(MessageRole::User, "/clear")},
         "stored", "hello"},
        {"blank newest message stops the walk",
         std::vector{message(MessageRole::User, "hi"), message(MessageRole::Assistant, "   ")}, "stored", "stored"},
        {"only commands", std::vector{message(MessageRole::User, "/compact")}, "stored", "stored"},
        {"no messages held", std::nullopt, "  stored\nline", "stored line"},
        {"empty message list", std::vector<ChatMessage>{}, "stored", "stored"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
        {"blank last message", std::nullopt, " \n ", std::nullopt},
        {"tool rows count with their content text", std::vector{message(MessageRole::User, "hi"), toolCall("Bash")},
         std::nullopt, "[Tool: Bash]"},
        {"cut at 160 characters", std::vector{message(MessageRole::User, longLine)}, std::nullopt,
         QString(160, u'x') + u'…'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session(c.lastMessage, c.messages).previewText(), c.expected);
    }
}

// A store's prompt of megabytes stands for its session in every list for the life of the window: only its
// head is kept, never cutting a surrogate pair in two.
TEST(Session, KeepsOnlyTheHeadOfAHugeLastMessage)
{
    const qsizetype limit = Session::kLastMessageLimit;
    // The emoji takes two UTF-16 units, and limit - 1 letters before it put its first half on the
    // last allowed unit and its second half beyond. Keeping exactly limit units would split it, so
    // the cut moves back by one.
    const QString huge = QString(limit - 1, u'a') + QStringLiteral("\U0001F600") + QString(8 * 1024 * 1024, u'b');
    const auto kept = session(huge).lastMessage();
    ASSERT_TRUE(kept);
    // Sizes first: a failure prints no megabytes.
    ASSERT_EQ(kept->size(), limit - 1);
    EXPECT_EQ(kept->count(u'a'), limit - 1);
    // The size alone would not show whether the short head still holds on to the buffer of
    // megabytes; the capacity does.
    EXPECT_LE(kept->capacity(), limit);
    // A text of exactly the limit is kept whole, so the cut starts at one unit more.
    const QString fits(limit, u'c');
    EXPECT_EQ(session(fits).lastMessage(), fits);
}

TEST(Session, DateLabelPicksTheFormatterByDay)
{
    // A default-constructed QLocale takes the current default, which makes this the value to
    // restore. The British locale then fixes the day-before-month order and the 24-hour clock that
    // the expected labels spell out.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QDate today = QDate::currentDate();
    // The 3rd of January serves as the other day of this year, unless today is the 3rd, when the
    // 4th is taken. Otherwise the label would start with "Today" on that one day.
    const QDate inThisYear(Session::currentYear(), 1, today == QDate(today.year(), 1, 3) ? 4 : 3);
    const Date earlierYear = localDate(QDate(Session::currentYear() - 1, 6, 1), 8, 0);

    EXPECT_EQ(session(std::nullopt, std::nullopt, localDate(today, 9, 5)).dateLabel(), QStringLiteral("Today, 09:05"));
    EXPECT_EQ(session(std::nullopt, std::nullopt, localDate(inThisYear, 14, 20)).dateLabel(),
              QStringLiteral("%1 Jan, 14:20").arg(inThisYear.day()));
    // The expected text comes from the formatter itself because its wording depends on the locale
    // data; the test is about which formatter is picked.
    EXPECT_EQ(session(std::nullopt, std::nullopt, earlierYear).dateLabel(), mediumDateTimeFormatter().string(earlierYear));

    // After New Year, last year's dates read as a past year's, however long the process has been running.
    const Date lateDecember = localDate(QDate(2026, 12, 30), 10, 0);
    // Passing the current day makes the turn of the year testable without waiting for it. Seen
    // from 31 December 2026 the date is in the same year and leaves the year out; seen from 2
    // January 2027 it gets the full format, though only three days separate it from that day.
    EXPECT_EQ(session(std::nullopt, std::nullopt, lateDecember).dateLabel(QDate(2026, 12, 31)),
              QStringLiteral("30 Dec, 10:00"));
    EXPECT_EQ(session(std::nullopt, std::nullopt, lateDecember).dateLabel(QDate(2027, 1, 2)),
              mediumDateTimeFormatter().string(lateDecember));
    // The default locale is shared by the whole process, so later tests would otherwise format in
    // British style. The checks above are EXPECTs, which carry on after a failure, so this line is
    // still reached.
    QLocale::setDefault(saved);
}

TEST(Session, SortNewestFirstIsStable)
{
    std::vector<Session> sessions;
    // b and d have the same date, 3. A stable sort keeps b ahead of d as they came in, so sessions
    // with equal dates don't swap places between sorts.
    const std::pair<double, const char *> dated[] = {{1, "a"}, {3, "b"}, {2, "c"}, {3, "d"}};
    for (const auto &[seconds, id] : dated)
        sessions.push_back(session(std::nullopt, std::nullopt, Date(seconds), QString::fromLatin1(id)));
    Session::sortNewestFirst(sessions);
    QStringList ids;
    for (const Session &sorted : sessions)
        ids.append(sorted.id());
    EXPECT_EQ(ids, QStringList({"b", "d", "c", "a"}));
}

TEST(Session, IsAffectedByChangedPaths)
{
    const Session stored = session(std::nullopt); // store path /store/s.jsonl
    struct Case {
        const char *changed;
        bool affected;
    };
    // A change counts for the file itself, for its SQLite companions ending in -wal and -shm, and
    // for paths below it. Changed paths are standardized before the comparison, so
    // /store/sub/../s.jsonl matches. Other endings, another letter case and the parent folder
    // alone don't count.
    const Case cases[] = {
        {"/store/s.jsonl", true},
        {"/store/s.jsonl-wal", true},
        {"/store/s.jsonl-shm", true},
        {"/store/s.jsonl/x", true},
        {"/store/sub/../s.jsonl", true},
        {"/store/./s.jsonl", true},
        {"/store/s.jsonl.bak", false},
        {"/store/s.jsonlx", false},
        {"/store/S.jsonl", false},
        {"/store", false},
        {"/other/s.jsonl", false},
    };
    for (const auto &c : cases) {
        const QString changed = QString::fromLatin1(c.changed);
        // A span over one string stands in for a batch of one changed path.
        EXPECT_EQ(stored.isAffected(std::span(&changed, 1)), c.affected) << c.changed;
    }
    EXPECT_FALSE(stored.isAffected({}));
    // One matching path is enough, wherever it stands in the batch; here the first does not match
    // and the second does.
    const QStringList batch = {QStringLiteral("/elsewhere"), QStringLiteral("/store/s.jsonl-wal")};
    EXPECT_TRUE(stored.isAffected(batch));
}

TEST(Project, DisplayPathShortensTheWholeHomeFolder)
{
    struct Case {
        const char *path;
        const char *home;
        const char *expected;
    };
    // The home folder has to end where a path component ends: /Users/mel and /Users/me-old begin
    // with /Users/me but stay as they are. A trailing slash survives as "~/", and an empty home
    // shortens nothing.
    const Case cases[] = {
        {"/Users/me", "/Users/me", "~"},
        {"/Users/me/code/x", "/Users/me", "~/code/x"},
        {"/Users/mel/x", "/Users/me", "/Users/mel/x"}, // a longer name that merely starts alike
        {"/Users/me-old/x", "/Users/me", "/Users/me-old/x"},
        {"/tmp/x", "/Users/me", "/tmp/x"},
        {"/Users/me/", "/Users/me", "~/"},
        {"/tmp/x", "", "/tmp/x"},
    };
    for (const auto &c : cases) {
        const Agent::Project project{QStringLiteral("id"), QString::fromUtf8(c.path)};
        EXPECT_EQ(project.displayPath(QString::fromUtf8(c.home)), QString::fromUtf8(c.expected)) << c.path;
    }
}

// A reader over sessions and transcripts held in memory, as a provider's would be over its files.
class FakeReader final : public Agent::ProjectReader {
public:
    // Tests fill these two lists before any load; the provider and its projects then see the
    // reader only as const.
    std::vector<Session> sessions;
    std::vector<ChatMessage> transcript;

    // The one reader serves both projects, so it has to pick out the sessions by project id.
    // Sorting is done here, and the test below relies on the newest coming first.
    std::vector<Session> loadSessions(const Agent::Project &project) const override
    {
        std::vector<Session> found;
        for (const Session &each : sessions) {
            if (each.projectId() == project.id)
                found.push_back(each);
        }
        Session::sortNewestFirst(found);
        return found;
    }

    Agent::MessagesResult loadMessages(const Agent::Project &, const Session &wanted) const override
    {
        // Only the session with the id "present" has a transcript. Any other takes the failure
        // path with ENOENT, as a file that has vanished would, and the error carries the session's
        // path.
        if (wanted.id() != QStringLiteral("present"))
            return ReadError::fromErrno(QStringLiteral("open"), wanted.filePath(), ENOENT);
        return transcript;
    }
};

// Hands each project to the sink as it comes, with the same shared reader in both, so one reader
// answers for the whole provider.
class FakeProvider final : public Agent::ProjectProvider {
public:
    explicit FakeProvider(std::shared_ptr<const FakeReader> reader) : m_reader(std::move(reader)) {}

    void projects(const Agent::ProjectSink &sink) override
    {
        sink({QStringLiteral("p1"), QStringLiteral("/work/one"), m_reader});
        sink({QStringLiteral("p2"), QStringLiteral("/work/two"), m_reader});
    }

private:
    std::shared_ptr<const FakeReader> m_reader;
};

TEST(ProjectProvider, ProjectsReachTheirSessionsAndMessagesThroughTheirReader)
{
    auto reader = std::make_shared<FakeReader>();
    // The sessions of p1 are listed oldest first on purpose, so that the order seen later can come
    // only from sorting; "other" belongs to p2 and must not turn up under p1.
    reader->sessions = {
        Session(std::nullopt, "old", "/s/old.json", "p1", Date(1), ProviderType::Goose),
        Session(std::nullopt, "present", "/s/present.json", "p1", Date(5), ProviderType::Goose),
        Session(std::nullopt, "other", "/s/other.json", "p2", Date(3), ProviderType::Goose),
    };
    reader->transcript = {message(MessageRole::User, "hello")};
    FakeProvider provider(reader);

    const std::vector<Agent::Project> projects = provider.allProjects();
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].path, QStringLiteral("/work/one"));
    // Listing projects does not load their sessions; that takes a separate loadSessions() call.
    EXPECT_FALSE(projects[0].sessionsLoaded);
    EXPECT_EQ(projects[0].readerAs<FakeReader>(), reader.get());

    const std::vector<Session> sessions = projects[0].loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    // With dates 5 and 1, "present" comes before "old". The message loads below use that order:
    // index 0 succeeds and index 1 fails.
    EXPECT_EQ(sessions[0].id(), QStringLiteral("present"));

    const auto messages = projects[0].loadMessages(sessions[0]);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->size(), 1u);
    const auto missing = projects[0].loadMessages(sessions[1]);
    ASSERT_FALSE(missing);
    // ENOENT maps to NotFound, and the message names the file, so a reader of the error can tell
    // which session it concerns.
    EXPECT_EQ(missing.error().code, ReadError::Code::NotFound);
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("/s/old.json")));

    // A project as the loader copies it keeps its own sessions.
    Agent::Project copy = projects[0];
    copy.sessions = sessions;
    copy.sessionsLoaded = true;
    // The copy got two sessions while the original still has none, so filling a copy leaves other
    // holders of the project untouched.
    EXPECT_TRUE(projects[0].sessions.empty());
}

TEST(Project, WithoutAReaderHasNothingToLoad)
{
    // Without a reader the session list is empty but loading messages is an error, so callers have
    // to handle the two results differently.
    const Agent::Project bare{QStringLiteral("id"), QStringLiteral("/p")};
    EXPECT_TRUE(bare.loadSessions().empty());
    EXPECT_FALSE(bare.loadMessages(session(std::nullopt)));
    EXPECT_EQ(bare.readerAs<FakeReader>(), nullptr);
}

TEST(Renumbered, IdsCountFromTheOffsetAndEverythingElseStays)
{
    ChatMessage first(QStringLiteral("a"), MessageRole::Assistant, MessageContent::text(QStringLiteral("one")),
                      Date(7), QStringLiteral("model"), 0.5, std::nullopt, QStringLiteral("parent"),
                      QStringLiteral("overloaded"));
    const std::vector<ChatMessage> messages = {first, message(MessageRole::User, "two"), toolCall("Read")};

    const std::vector<ChatMessage> result = renumbered(messages, ProviderType::Qwen, 10);
    ASSERT_EQ(result.size(), 3u);
    // An id is the kind's raw value, a hash sign and the offset plus the position: offset 10 gives
    // qwen#10, qwen#11 and qwen#12. Starting a later batch at 13 would continue without a clash.
    EXPECT_EQ(result[0].id, QStringLiteral("qwen#10"));
    EXPECT_EQ(result[1].id, QStringLiteral("qwen#11"));
    EXPECT_EQ(result[2].id, QStringLiteral("qwen#12"));
    // A copy of the original with only the id replaced lets one comparison cover the date, model,
    // cost, parent and error as well.
    ChatMessage expected = first;
    expected.id = QStringLiteral("qwen#10");
    EXPECT_EQ(result[0], expected);
    EXPECT_EQ(result[2].content(), messages[2].content());
    EXPECT_EQ(result[2].eagerText(), messages[2].eagerText());
    EXPECT_TRUE(renumbered({}, ProviderType::Qwen, 0).empty());
}

std::optional<Session> decode(const char *text)
{
    std::optional<Session> result;
    // The text itself has to parse, so a nullopt result means that decodeSession() refused the
    // record, not that the JSON was broken.
    EXPECT_TRUE(json::parse(text, [&](const json::Element &root) { result = decodeSession(root); })) << text;
    return result;
}

TEST(Session, DecodesFromJsonAndDerivesItsKey)
{
    // The file URL loses its scheme and %20 becomes a space, but the dot component stays in
    // filePath() and is removed only in the key. The "key" member of the record has no effect,
    // since the key is worked out from the kind, file and id.
    const auto decoded = decode(R"({"id": "abc", "fileURL": "file:///a/./b/x%20y.jsonl", "projectId": "p",
        "lastModified": 12.5, "providerType": "kimi", "key": "ignored",
        "messages": [{"id": "m1", "role": "user", "content": "hi"}]})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->filePath(), QStringLiteral("/a/./b/x y.jsonl"));
    EXPECT_EQ(decoded->key(), (SessionKey{ProviderType::Kimi, QStringLiteral("/a/b/x y.jsonl"), QStringLiteral("abc")}));
    EXPECT_EQ(decoded->lastModified(), Date(12.5));
    EXPECT_EQ(decoded->lastMessage(), std::nullopt);
    ASSERT_TRUE(decoded->messages());
    EXPECT_EQ(decoded->messages()->size(), 1u);

    // A bare path is accepted in place of a file URL and an ISO date in place of a number. A null
    // message list reads like an absent one.
    const auto plainPath = decode(R"({"id": "x", "fileURL": "/p/x.json", "projectId": "p",
        "lastModified": "2025-03-01T12:00:00Z", "providerType": "qwen", "lastMessage": "hi", "messages": null})");
    ASSERT_TRUE(plainPath);
    EXPECT_EQ(plainPath->filePath(), QStringLiteral("/p/x.json"));
    EXPECT_EQ(plainPath->lastMessage(), QStringLiteral("hi"));
    EXPECT_EQ(plainPath->messages(), std::nullopt);
}

TEST(Session, MalformedJsonGivesNoSession)
{
    // Each record breaks one thing: no id, no file, a URL that is not a file's, an unknown kind, a
    // message without id and content, a last message that is a number, and a root that is not an
    // object. A single bad message or optional field rejects the whole session.
    const char *const records[] = {
        R"({"fileURL": "/p/x.json", "projectId": "p", "lastModified": 1, "providerType": "qwen"})",
        R"({"id": "x", "projectId": "p", "lastModified": 1, "providerType": "qwen"})",
        R"({"id": "x", "fileURL": "https://host/x.json", "projectId": "p", "lastModified": 1, "providerType": "qwen"})",
        R"({"id": "x", "fileURL": "/p/x.json", "projectId": "p", "lastModified": 1, "providerType": "codex"})",
        R"({"id": "x", "fileURL": "/p/x.json", "projectId": "p", "lastModified": 1, "providerType": "qwen",
            "messages": [{"role": "user"}]})",
        R"({"id": "x", "fileURL": "/p/x.json", "projectId": "p", "lastModified": 1, "providerType": "qwen",
            "lastMessage": 5})",
        R"(["not", "an", "object"])",
    };
    for (const char *record : records)
        EXPECT_EQ(decode(record), std::nullopt) << record;
}

} // namespace
} // namespace kestrune
