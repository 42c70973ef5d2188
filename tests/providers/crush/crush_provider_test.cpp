/*
 * Checks how Crush chats are read from the SQLite database kept for each project folder. The
 * fixture makes one project folder known, the tests fill its database with SQL, and a provider
 * made directly then lists projects, sessions and transcripts from it. Rows are written first,
 * then seal() is called, and only then does the provider read. The cases cover which rows are
 * listed, how mixed time units and unreadable times are treated, and which message parts survive
 * as text.
 */
#include "providers/crush/crush_project_provider.h"
#include "providers/crush/crush_store.h"

#include "../database_fixture.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::AgentDatabase;

// As Crush creates it (the comments on its time columns say milliseconds; it writes seconds).
constexpr const char *kSchema = R"(
    CREATE TABLE sessions (id TEXT PRIMARY KEY, parent_session_id TEXT, title TEXT NOT NULL DEFAULT '',
        message_count INTEGER NOT NULL DEFAULT 0, updated_at INTEGER, created_at INTEGER);
    CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,
        parts TEXT NOT NULL DEFAULT '[]', model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER);
)";
// Placeholders are bound by position, so the values in each insert must follow this column order.
// updated_at is not listed and therefore stays NULL.
constexpr const char *kInsertMessage = "INSERT INTO messages (id, session_id, role, parts, model, created_at) "
                                       "VALUES (?, ?, ?, ?, ?, ?)";

class CrushProviderTest : public test::DatabaseProviderTest {
protected:
    void SetUp() override
    {
        installProviders();
        // Claude Code names the project folder, which makes it known.
        ASSERT_TRUE(QDir().mkpath(projectFolder()));
        // The folder name is the project's full path with each slash turned into a dash, so
        // /tmp/x/work/app would give -tmp-x-work-app. Without this entry the provider has no
        // reason to look in the project folder, and the tests would find no project.
        ASSERT_TRUE(QDir().mkpath(inHome(".claude/projects/" + QString(projectFolder()).replace(u'/', u'-'))));
    }
    void TearDown() override
    {
        test::DatabaseProviderTest::TearDown();
        Agent::installProviderRegistry({});
    }

    [[nodiscard]] QString projectFolder() const { return inHome("work/app"); }

    // The path is asked from CrushStore, so the tests follow the store if the place of the
    // database changes.
    AgentDatabase &projectDatabase() { return openDatabase(CrushStore::databasePath(projectFolder()), kSchema); }

    // The provider is constructed here rather than through the registry. The registry still has to
    // be installed, since other agents' folders are what make a project known.
    [[nodiscard]] std::vector<Agent::Project> projects() const
    {
        CrushProjectProvider provider(home());
        return provider.allProjects();
    }
};

TEST_F(CrushProviderTest, FindsDatabasesOnlyInKnownProjectFolders)
{
    projectDatabase();
    // This database has the same schema and a valid place, but no other agent names its folder, so
    // it must not be found.
    openDatabase(CrushStore::databasePath(inHome("work/unknown")), kSchema);
    seal();

    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, projectFolder());
    EXPECT_EQ(found[0].path, projectFolder());
}

TEST_F(CrushProviderTest, ListsTopLevelSessionsWithMessagesByUpdateTime)
{
    AgentDatabase &db = projectDatabase();
    // The values follow the column order of the schema: id, parent, title, message count, update
    // time, creation time. "sub" is left out because it has a parent and "empty" because its count
    // is 0. The messages table has no rows here, so it is the stored count that decides. SQLite
    // keeps 'soon' as text even in an INTEGER column.
    db.exec(R"(
        INSERT INTO sessions VALUES
            ('seconds', NULL, 'In seconds', 2, 1754855786, 1),
            ('millis', NULL, 'In milliseconds', 2, 1754855790000, 1),
            ('created', NULL, 'No update time', 1, NULL, 1700000000),
            ('text', NULL, 'Unreadable update time', 1, 'soon', 1700000000),
            ('sub', 'seconds', 'Sub-agent', 3, 1754855799, 1),
            ('empty', NULL, 'Nothing said', 0, 1754855799, 1);
    )");
    seal();

    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    const auto sessions = found[0].loadSessions();
    struct Expected {
        const char *id;
        const char *title;
        Date lastModified;
    };
    // The database's own order: a text sorts above every number, and it dates its session nowhere.
    const Expected expected[] = {
        {"text", "Unreadable update time", Date::distantPast()},
        {"millis", "In milliseconds", Date(1754855790.0)},
        {"seconds", "In seconds", Date(1754855786.0)},
        {"created", "No update time", Date(1700000000.0)},
    };
    // This has to be an ASSERT, since the loop below indexes sessions by the length of the
    // expected list.
    ASSERT_EQ(sessions.size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(expected[index].id);
        EXPECT_EQ(sessions[index].id(), expected[index].id);
        EXPECT_EQ(sessions[index].lastMessage(), expected[index].title);
        EXPECT_EQ(sessions[index].lastModified(), expected[index].lastModified);
        EXPECT_EQ(sessions[index].filePath(), CrushStore::databasePath(projectFolder()));
        EXPECT_EQ(sessions[index].projectId(), projectFolder());
        EXPECT_EQ(sessions[index].providerType(), Agent::ProviderType::Crush);
    }
}

TEST_F(CrushProviderTest, TimesFrom10To11OnAreMilliseconds)
{
    struct Case {
        std::optional<double> stored;
        std::optional<Date> date;
    };
    // The two middle cases sit on either side of the limit: 99,999,999,999 is still taken as
    // seconds, while 100,000,000,000 is divided by 1000 and gives 100,000,000 seconds. Zero is a
    // real date, the epoch; only a missing value gives no date.
    const Case cases[] = {
        {1754855786.0, Date(1754855786.0)},
        {1754855786000.0, Date(1754855786.0)},
        {99'999'999'999.0, Date(99'999'999'999.0)},
        {100'000'000'000.0, Date(100'000'000.0)},
        {0.0, Date(0.0)},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(-1));
        EXPECT_EQ(CrushStore::date(c.stored), c.date);
    }
}

TEST_F(CrushProviderTest, TranscriptKeepsTheTextOfUserAndAssistantMessagesInWritingOrder)
{
    AgentDatabase &db = projectDatabase();
    // The update times put s1 before tools, which the indexes into sessions below depend on. The
    // counts must be above 0 for the sessions to be listed at all.
    db.exec("INSERT INTO sessions VALUES ('s1', NULL, 'T', 8, 1754855900, 1), ('tools', NULL, 'T', 1, 1, 1)");
    const char *answer = R"([{"type":"text","data":{"text":"answer"}},{"type":"finish","data":{"reason":"stop"}}])";
    // Written in this order; the first two share a second and the prompt's random id sorts after the answer's.
    db.insert(kInsertMessage, {"zz", "s1", "user",
                               R"([{"type":"text","data":{"text":"a"}},{"type":"text","data":{"text":"b"}}])", "",
                               qint64(1754855786)});
    // Sorting by time and then by id would put this answer, "aa", ahead of its prompt, "zz". The
    // expected order keeps the prompt first.
    db.insert(kInsertMessage, {"aa", "s1", "assistant", answer, "model-x", qint64(1754855786)});
    db.insert(kInsertMessage, {"ab", "s1", "tool", R"([{"type":"tool_result","data":{"content":"ok"}}])", "",
                               qint64(1754855787)});
    // The parts are the same as in the answer that is kept, so it is the role alone that drops
    // this row.
    db.insert(kInsertMessage, {"ac", "s1", "system", answer, "", qint64(1754855787)});
    db.insert(kInsertMessage, {"ad", "s1", "assistant", R"([{"type":"tool_call","data":{"name":"ls"}}])", "m",
                               qint64(1754855787)});
    // The first part has a string where an object belongs. That costs the whole message, including
    // the well-formed text after it.
    db.insert(kInsertMessage, {"ae", "s1", "assistant",
                               R"([{"type":"text","data":"flat"},{"type":"text","data":{"text":"lost"}}])", "m",
                               qint64(1754855787)});
    // The time is in milliseconds here and becomes 1754855800 seconds, so both units can occur
    // within one chat.
    db.insert(kInsertMessage, {"af", "s1", "user", R"([{"type":"text","data":{"text":"later"}}])", nullptr,
                               qint64(1754855800000)});
    // An unreadable time does not drop the message; it is kept without a timestamp.
    db.insert(kInsertMessage, {"ag", "s1", "assistant", answer, nullptr, "when?"});
    db.insert(kInsertMessage, {"t1", "tools", "assistant", R"([{"type":"tool_call","data":{"name":"ls"}}])", "m",
                               qint64(1)});
    seal();

    const auto project = projects().at(0);
    const auto sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    const auto messages = Agent::loadTranscript(sessions[0], project);
    ASSERT_TRUE(messages) << messages.error().message.toStdString();

    struct Expected {
        const char *id;
        MessageRole role;
        const char *text;
        std::optional<Date> timestamp;
        std::optional<QString> model;
    };
    // Ids are numbered after the unwanted rows are dropped: "af" is the seventh row of s1 but
    // becomes crush#2. An empty model and a NULL one both come out as no model.
    const Expected expected[] = {
        {"crush#0", MessageRole::User, "a\nb", Date(1754855786.0), std::nullopt},
        {"crush#1", MessageRole::Assistant, "answer", Date(1754855786.0), QStringLiteral("model-x")},
        {"crush#2", MessageRole::User, "later", Date(1754855800.0), std::nullopt},
        {"crush#3", MessageRole::Assistant, "answer", std::nullopt, std::nullopt},
    };
    ASSERT_EQ(messages->size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(expected[index].id);
        const ChatMessage &message = (*messages)[index];
        EXPECT_EQ(message.id, expected[index].id);
        EXPECT_EQ(message.role, expected[index].role);
        EXPECT_EQ(message.text(), expected[index].text);
        EXPECT_EQ(message.timestamp, expected[index].timestamp);
        EXPECT_EQ(message.model, expected[index].model);
    }
    // The same session read twice gives the same ids.
    EXPECT_EQ(Agent::loadTranscript(sessions[0], project).value(), *messages);

    // Listed, since it holds a message, but nothing in it is text.
    EXPECT_EQ(sessions[1].id(), "tools");
    // A chat without any text is a successful read with an empty list, not an error.
    const auto toolsOnly = project.loadMessages(sessions[1]);
    ASSERT_TRUE(toolsOnly);
    EXPECT_TRUE(toolsOnly->empty());
}

} // namespace
} // namespace kestrune
