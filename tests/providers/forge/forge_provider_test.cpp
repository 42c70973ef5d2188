/*
 * Checks how Forge conversations in a SQLite file become one project, its sessions and their
 * messages. A test writes rows through the fixture's database, then reads them back through
 * ForgeProjectProvider and the sessions it lists, so the listing query, the date rule and the
 * context parser run together. The date and user text rules are also called directly on
 * ForgeStore, without a database. Where a test loads sessions, it calls seal() after its last
 * insert and before that load.
 */
#include "providers/forge/forge_project_provider.h"
#include "providers/forge/forge_store.h"

#include "../database_fixture.h"
#include "model/provider_registry.h"
#include "model/unreadable.h"
#include "providers/registry/providers.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::AgentDatabase;

// Only the id and created_at are NOT NULL, so tests can bind nullptr for title, context and
// updated_at to reach the fallbacks.
constexpr const char *kSchema = R"(
    CREATE TABLE conversations (conversation_id TEXT PRIMARY KEY NOT NULL, title TEXT, workspace_id BIGINT,
        context TEXT, created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP);
)";
// Values bind in the order of this column list. workspace_id is not listed, so it is NULL in rows
// added this way.
constexpr const char *kInsert = "INSERT INTO conversations (conversation_id, title, context, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, ?)";

// The provider registry is shared by the whole process, so it is filled before each test and
// replaced by an empty one afterwards; no test depends on what another left installed.
class ForgeProviderTest : public test::DatabaseProviderTest {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override
    {
        // The base class cleans up first, while the providers are still installed.
        test::DatabaseProviderTest::TearDown();
        Agent::installProviderRegistry({});
    }

    // The path comes from ForgeStore itself, so the test writes exactly where the provider will
    // look. Keep the result as a reference when inserting several rows.
    AgentDatabase &database() { return openDatabase(ForgeStore::databasePath(home()), kSchema); }

    [[nodiscard]] std::vector<Agent::Project> projects() const
    {
        // A new provider for each call means nothing kept in a provider object can hide a row
        // inserted between two calls, which the first test relies on.
        ForgeProjectProvider provider(home());
        return provider.allProjects();
    }
};

TEST_F(ForgeProviderTest, OneProjectOnlyWhenAConversationHasAContext)
{
    // A NULL context leaves the table non-empty and still gives no project.
    AgentDatabase &db = database();
    db.insert(kInsert, {"c0", "No context", nullptr, "2025-01-01 10:00:00.000000", nullptr});
    EXPECT_TRUE(projects().empty());

    // An empty JSON object is context enough. c0 stays in the table, so the single session below
    // also shows that rows without a context are left out of the sessions.
    db.insert(kInsert, {"c1", "Context", "{}", "2025-01-01 10:00:00.000000", nullptr});
    seal();
    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "forge");
    EXPECT_EQ(found[0].path, "Forge");
    ASSERT_EQ(found[0].loadSessions().size(), 1u);
}

// A table of another shape (a column the listing asks for is missing) gives no project, and says why.
TEST_F(ForgeProviderTest, DatabaseTheListingCannotReadIsReported)
{
    // The row has a context and would give a project if the columns were there, so the empty
    // result comes from the table's shape alone.
    openDatabase(ForgeStore::databasePath(home()), R"(
        CREATE TABLE conversations (conversation_id TEXT, context TEXT, created_at TIMESTAMP);
        INSERT INTO conversations VALUES ('c1', '{}', '2025-01-01 10:00:00.000000');
    )");
    seal();
    UnreadableLog log;
    std::vector<Agent::Project> found;
    {
        // The scope must end before log.take(), while the projects have to outlive it; hence the
        // inner block and the vector declared outside.
        const UnreadableLog::Scope scope(log, Agent::ProviderType::Forge);
        found = projects();
    }
    EXPECT_TRUE(found.empty());
    const auto reports = log.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, ForgeStore::databasePath(home()));
    EXPECT_TRUE(reports[0].error.contains(QLatin1String("title"))) << reports[0].error.toStdString();
}

TEST_F(ForgeProviderTest, ListsConversationsByCreationDatedByTheirLastUpdate)
{
    // Creation order and update order differ on purpose: "ten" has the latest update, 13:00, yet
    // must come third because it was created before "twelve" and "eleven".
    AgentDatabase &db = database();
    db.insert(kInsert, {"ten", "At ten", "{}", "2025-03-01 10:00:00.000000", "2025-03-01 13:00:00.000000"});
    db.insert(kInsert, {"eleven", nullptr, "{}", "2025-03-01 11:00:00.000000", "2025-03-01 11:30:00.250000"});
    db.insert(kInsert, {"twelve", "At twelve", "{}", "2025-03-01 12:00:00.000000", "2025-03-01 12:30:00.000000"});
    // With no update time the creation time is used, so this session is dated 09:00.
    db.insert(kInsert, {"never", "Not updated", "{}", "2025-03-01 09:00:00.000000", nullptr});
    // An update time that is present but unreadable, here for lack of a fraction, gives the
    // distant past and does not fall back to created_at.
    db.insert(kInsert, {"odd", "Other layout", "{}", "2025-03-01 08:00:00.000000", "2025-03-01 08:00:00"});
    seal();

    const auto sessions = projects().at(0).loadSessions();
    // For "eleven", 11.5 hours are 41400 seconds, so the update at 11:30:00.25 is 1740828600.25.
    // Its NULL title must arrive as no title, not as an empty one.
    struct Expected {
        const char *id;
        std::optional<QString> title;
        Date lastModified;
    };
    // 2025-03-01T00:00:00Z is 1740787200.
    const Expected expected[] = {
        {"twelve", QStringLiteral("At twelve"), Date(1740787200.0 + 12.5 * 3600)},
        {"eleven", std::nullopt, Date(1740787200.0 + 11.5 * 3600 + 0.25)},
        {"ten", QStringLiteral("At ten"), Date(1740787200.0 + 13 * 3600)},
        {"never", QStringLiteral("Not updated"), Date(1740787200.0 + 9 * 3600)},
        {"odd", QStringLiteral("Other layout"), Date::distantPast()},
    };
    // This has to stop the test on a mismatch, or the loop would index past the end of sessions.
    ASSERT_EQ(sessions.size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(expected[index].id);
        EXPECT_EQ(sessions[index].id(), expected[index].id);
        EXPECT_EQ(sessions[index].lastMessage(), expected[index].title);
        EXPECT_EQ(sessions[index].lastModified(), expected[index].lastModified);
        EXPECT_EQ(sessions[index].projectId(), "forge");
        // Sessions share the database file as their path, so only the id tells them apart.
        EXPECT_EQ(sessions[index].filePath(), ForgeStore::databasePath(home()));
    }
}

TEST_F(ForgeProviderTest, TimesHaveExactlySixFractionDigits)
{
    struct Case {
        const char *text;
        std::optional<Date> date;
    };
    // 2024 is a leap year and 2023 is not, so the same day is read in one and refused in the
    // other. Three or seven digits, a "T" separator and hour 24 are refused too. Doubles near
    // 1.7e9 are about 2.4e-7 apart, fine enough to keep the one microsecond of the second case.
    const Case cases[] = {
        {"1970-01-01 00:00:01.500000", Date(1.5)},
        {"2024-02-29 23:59:59.000001", Date(1709251199.000001)},
        {"2023-02-29 10:00:00.000000", std::nullopt},
        {"2024-01-01 10:00:00.000", std::nullopt},
        {"2024-01-01T10:00:00.000000", std::nullopt},
        {"2024-01-01 10:00:00.0000000", std::nullopt},
        {"2024-01-01 24:00:00.000000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ForgeStore::date(c.text), c.date);
    }
}

TEST_F(ForgeProviderTest, UserTextIsTheTaskOrTheWholeTrimmedContent)
{
    struct Case {
        const char *content;
        std::optional<QString> text;
    };
    // Text around the task tags is dropped, and a task without a closing tag runs to the end.
    // Other content that opens with a tag gives nothing, as does a task or content of white space
    // only.
    const Case cases[] = {
        {"\n<task>Fix the build</task>\nmore", QStringLiteral("Fix the build")},
        {"see <task>  open ended\n", QStringLiteral("open ended")},
        {"  plain words \n", QStringLiteral("plain words")},
        {"  <system>context</system>", std::nullopt},
        {" \n\t ", std::nullopt},
        {"<task> </task>", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(ForgeStore::userText(QString::fromUtf8(c.content)), c.text);
    }
}

TEST_F(ForgeProviderTest, TranscriptKeepsUserAndAssistantTextsNumberedInContextOrder)
{
    // Three of the eleven entries survive. Roles match by exact case, so "user" is dropped, and an
    // entry lacking its role or content is skipped without failing the rest.
    const char *context = R"({"messages":[
        {"message":{"text":{"role":"System","content":"You are Forge"}}},
        {"message":{"text":{"role":"User","content":"\n<task>Fix the build</task>\n"}}},
        {"message":{"text":{"role":"Assistant","content":"\nOn it.\n"}}},
        {"message":{"tool":{"name":"shell"}}},
        {"message":{"text":{"role":"user","content":"lower case"}}},
        {"message":{"text":{"role":"Tool","content":"output"}}},
        {"message":{"text":{"role":"Assistant"}}},
        {"message":{"text":{"content":"no role"}}},
        {"other":1},
        {"message":{"text":{"role":"User","content":"<env>markup</env>"}}},
        {"message":{"text":{"role":"Assistant","content":"<b>bold</b>"}}}
    ]})";
    AgentDatabase &db = database();
    // The later creation time makes this sessions[0] and "bad" sessions[1].
    db.insert(kInsert, {"c1", "T", context, "2025-01-01 10:00:00.000000", nullptr});
    db.insert(kInsert, {"bad", "T", R"({"messages":[{"message":{"text":{"role":"User","content":["x"]}}}]})",
                        "2025-01-01 09:00:00.000000", nullptr});
    seal();

    const auto project = projects().at(0);
    const auto sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    const auto messages = Agent::loadTranscript(sessions[0], project);
    ASSERT_TRUE(messages) << messages.error().message.toStdString();
    ASSERT_EQ(messages->size(), 3u);
    // Numbers count the kept messages, not the context entries: this one is the second entry but
    // gets 0.
    EXPECT_EQ((*messages)[0].id, "forge#0");
    EXPECT_EQ((*messages)[0].role, MessageRole::User);
    EXPECT_EQ((*messages)[0].text(), "Fix the build");
    EXPECT_EQ((*messages)[0].model, std::nullopt);
    EXPECT_EQ((*messages)[1].id, "forge#1");
    EXPECT_EQ((*messages)[1].role, MessageRole::Assistant);
    // Assistant text keeps its line breaks and markup; only user text goes through the task and
    // trimming rule.
    EXPECT_EQ((*messages)[1].text(), "\nOn it.\n");
    EXPECT_EQ((*messages)[1].model, "forge");
    EXPECT_EQ((*messages)[2].text(), "<b>bold</b>");
    for (const auto &message : *messages)
        EXPECT_EQ(message.timestamp, std::nullopt);

    // One entry of another shape spoils the whole context; a vanished conversation is no error either.
    EXPECT_TRUE(project.loadMessages(sessions[1]).value().empty());
    // No listed session can carry an unknown id, so the store is asked directly.
    const auto vanished = ForgeStore::messages(ForgeStore::databasePath(home()), QStringLiteral("gone"));
    ASSERT_TRUE(vanished);
    EXPECT_TRUE(vanished->empty());
}

} // namespace
} // namespace kestrune
