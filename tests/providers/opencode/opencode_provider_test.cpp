/*
 * Checks how projects, sessions and messages are read from OpenCode's SQLite database. Each test
 * creates the tables at the path where the store looks for them, inserts rows, calls seal() and
 * then reads through the provider. One test follows projects to their sessions, with parent links
 * and missing times. The other loads a transcript, where message rows and part rows are combined
 * and unusable ones fall away.
 */
#include "providers/opencode/opencode_project_provider.h"
#include "providers/opencode/opencode_store.h"

#include "../database_fixture.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::AgentDatabase;

// The message times have no type, so that a test can store a text that looks like a number.
constexpr const char *kSchema = R"(
    CREATE TABLE project (id TEXT PRIMARY KEY, worktree TEXT NOT NULL, time_created INTEGER);
    CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, title TEXT, time_updated INTEGER);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created, data TEXT);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, data TEXT);
)";

// The base class owns the database and the home folder. Its TearDown runs first, then the registry
// is emptied so that no provider stays installed for a later test.
class OpenCodeProviderTest : public test::DatabaseProviderTest {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override
    {
        test::DatabaseProviderTest::TearDown();
        Agent::installProviderRegistry({});
    }

    // The path comes from the store itself, so the test database lies exactly where the provider
    // will look.
    [[nodiscard]] QString databasePath() const { return OpenCodeStore::databasePath(home()); }

    // A new provider is made on each call, so a result cannot depend on what an earlier provider
    // had read.
    [[nodiscard]] std::vector<Agent::Project> projects() const
    {
        OpenCodeProjectProvider provider(home());
        return provider.allProjects();
    }

    // The time is an SqlValue because some rows store text there instead of a number.
    void message(AgentDatabase &db, const char *id, const char *session, test::SqlValue time, const char *data)
    {
        db.insert("INSERT INTO message VALUES (?, ?, ?, ?)", {id, session, time, data});
    }
    void part(AgentDatabase &db, const char *id, const char *message, const char *session, const char *data)
    {
        db.insert("INSERT INTO part VALUES (?, ?, ?, ?)", {id, message, session, data});
    }
};

// Joins id and path as "p1=/work/app", so that one list comparison covers both values and the
// order.
QStringList projectIds(const std::vector<Agent::Project> &projects)
{
    QStringList ids;
    for (const auto &project : projects)
        ids << project.id + u'=' + project.path;
    return ids;
}

TEST_F(OpenCodeProviderTest, ListsProjectsWithSessionsAndTheirTopLevelSessionsNewestFirst)
{
    AgentDatabase &db = openDatabase(databasePath(), kSchema);
    // The row named child is the newest of p1 but has a parent, so it is not listed. The only
    // session of kids has a parent too, which keeps that project in the list with no sessions to
    // show.
    db.exec(R"(
        INSERT INTO project VALUES ('p1', '/work/app', 0), ('empty', '/work/none', 0), ('kids', '/work/kids', 0);
        INSERT INTO session VALUES
            ('old', 'p1', NULL, 'Old one', 1700000000000),
            ('new', 'p1', NULL, NULL, 1700000500000),
            ('undated', 'p1', NULL, 'No time', NULL),
            ('child', 'p1', 'new', 'Sub-agent', 1700000900000),
            ('only-child', 'kids', 'elsewhere', 'Sub-agent', 1700000000000);
    )");
    // In both tests this comes after the last insert and before the first read.
    seal();

    const auto found = projects();
    // A project without sessions is left out; one whose sessions are all children is kept.
    EXPECT_EQ(projectIds(found), QStringList({"p1=/work/app", "kids=/work/kids"}));
    ASSERT_EQ(found.size(), 2u);

    const auto sessions = found[0].loadSessions();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].id(), "new");
    // A NULL title stays absent and is not replaced by an empty text or the id.
    EXPECT_EQ(sessions[0].lastMessage(), std::nullopt);
    EXPECT_EQ(sessions[0].lastModified(), Date(1700000500.0));
    EXPECT_EQ(sessions[1].id(), "old");
    EXPECT_EQ(sessions[1].lastMessage(), "Old one");
    EXPECT_EQ(sessions[2].id(), "undated");
    // A NULL time becomes the distant past, which puts the session last in a list sorted newest
    // first.
    EXPECT_EQ(sessions[2].lastModified(), Date::distantPast());
    // All sessions live in one database file, so the path is the same for each and it is the id
    // that tells them apart.
    for (const auto &session : sessions) {
        EXPECT_EQ(session.providerType(), Agent::ProviderType::Opencode);
        EXPECT_EQ(session.filePath(), databasePath());
        EXPECT_EQ(session.projectId(), "p1");
        EXPECT_EQ(session.key().storePath, databasePath());
    }
    EXPECT_TRUE(found[1].loadSessions().empty());
}

TEST_F(OpenCodeProviderTest, TranscriptShowsTheTextPartsOfUserAndAssistantMessagesWithTheirOwnIds)
{
    AgentDatabase &db = openDatabase(databasePath(), kSchema);
    db.exec("INSERT INTO project VALUES ('p1', '/work/app', 0); "
            "INSERT INTO session VALUES ('s1', 'p1', NULL, 'T', 1);");
    const char *user = R"({"role":"user","modelID":"not-for-users"})";
    const char *assistant = R"({"role":"assistant","modelID":"claude-x"})";
    // Two messages share a time: their ids decide.
    message(db, "m2", "s1", qint64(1700000000000), user);
    message(db, "m1", "s1", qint64(1700000000000), assistant);
    message(db, "m3", "s1", qint64(1700000001000), assistant);                 // reasoning and tools only
    message(db, "m4", "s1", qint64(1700000002000), R"({"role":"system"})");      // not shown
    message(db, "m5", "s1", "later", assistant);                                 // no usable time
    message(db, "m6", "s1", " 1700000003000", user);                             // blank before the number
    message(db, "m7", "s1", qint64(1700000004000), "{not json");
    // A model id of the wrong type drops the whole message, although its text part is good.
    message(db, "m8", "s1", qint64(1700000005000), R"({"role":"assistant","modelID":7})");
    message(db, "x1", "other", qint64(1), user);
    // The parts are inserted in reverse: their ids decide the order, so a1 comes before a2. The
    // tool part, the broken JSON and the number in place of a text are skipped without harm to the
    // rest of m1.
    part(db, "a2", "m1", "s1", R"({"type":"text","text":"second"})");
    part(db, "a1", "m1", "s1", R"({"type":"text","text":"first"})");
    part(db, "a3", "m1", "s1", R"({"type":"tool","tool":"bash"})");
    part(db, "a4", "m1", "s1", "not json");
    part(db, "a5", "m1", "s1", R"({"type":"text","text":42})");
    part(db, "b1", "m2", "s1", R"({"type":"text","text":"question"})");
    part(db, "c1", "m3", "s1", R"({"type":"reasoning","text":"hmm"})");
    part(db, "c2", "m3", "s1", R"({"type":"text","text":""})");
    part(db, "d1", "m4", "s1", R"({"type":"text","text":"system prompt"})");
    part(db, "e1", "m5", "s1", R"({"type":"text","text":"undated answer"})");
    part(db, "f1", "m6", "s1", R"({"type":"text","text":"spaced"})");
    part(db, "g1", "m7", "s1", R"({"type":"text","text":"broken message"})");
    part(db, "h1", "m8", "s1", R"({"type":"text","text":"bad model"})");
    part(db, "i1", "x1", "other", R"({"type":"text","text":"elsewhere"})");
    seal();

    // at() returns a reference into a temporary vector, so the project has to be copied. Binding a
    // reference here would leave it dangling after this line, and the same holds for the session
    // below.
    const auto project = projects().at(0);
    const auto session = project.loadSessions().at(0);
    const auto messages = Agent::loadTranscript(session, project);
    ASSERT_TRUE(messages) << messages.error().message.toStdString();

    struct Expected {
        const char *id;
        MessageRole role;
        const char *text;
        std::optional<Date> timestamp;
        std::optional<QString> model;
    };
    // Times are stored in milliseconds and come out in seconds. The two text times give no
    // timestamp, yet their rows stay: SQLite sorts text after numbers, and a blank before a
    // letter, which fits m6 coming ahead of m5. The user rows name a model too, but it is not
    // reported.
    const Expected expected[] = {
        {"m1", MessageRole::Assistant, "first\n\nsecond", Date(1700000000.0), QStringLiteral("claude-x")},
        {"m2", MessageRole::User, "question", Date(1700000000.0), std::nullopt},
        {"m6", MessageRole::User, "spaced", std::nullopt, std::nullopt},
        {"m5", MessageRole::Assistant, "undated answer", std::nullopt, QStringLiteral("claude-x")},
    };
    // The loop indexes the result by the expected positions, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(messages->size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(expected[index].id);
        const ChatMessage &message = (*messages)[index];
        EXPECT_EQ(message.id, expected[index].id);
        EXPECT_EQ(message.role, expected[index].role);
        EXPECT_EQ(message.content().kind(), MessageContent::Kind::Text);
        EXPECT_EQ(message.text(), expected[index].text);
        EXPECT_EQ(message.timestamp, expected[index].timestamp);
        EXPECT_EQ(message.model, expected[index].model);
    }
    // Loading through the project gives the same.
    EXPECT_EQ(project.loadMessages(session).value(), *messages);
}

} // namespace
} // namespace kestrune
