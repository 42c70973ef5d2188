/*
 * Checks how Amazon Q conversations, stored as JSON in SQLite rows keyed by folder, become
 * projects, sessions and messages. The store tests decode JSON text directly and need no database.
 * The provider test fills two databases in a temporary home, seals them and then reads them back
 * through the provider and the transcript loader. A row that can't be decoded or has no history is
 * left out of the listing, while its neighbours still appear.
 */
#include "providers/amazonq/amazonq_project_provider.h"
#include "providers/amazonq/amazonq_store.h"

#include "../database_fixture.h"
#include "model/provider_registry.h"
#include "providers/database_store.h"
#include "providers/registry/providers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

using test::AgentDatabase;

// The key is unique, so a folder has one conversation per database. The value may be NULL, which
// the listing test uses.
constexpr const char *kSchema = "CREATE TABLE conversations (key TEXT PRIMARY KEY, value TEXT);";
constexpr const char *kInsert = "INSERT INTO conversations VALUES (?, ?)";

class AmazonQProviderTest : public test::DatabaseProviderTest {
protected:
    void SetUp() override { installProviders(); }
    // The databases are torn down first, then the global registry is emptied for the tests that
    // follow.
    void TearDown() override
    {
        test::DatabaseProviderTest::TearDown();
        Agent::installProviderRegistry({});
    }

    [[nodiscard]] std::vector<Agent::Project> projects() const
    {
        AmazonQProjectProvider provider(home());
        return provider.allProjects();
    }
};

// Puts id, role, text and model on one line each, with a dash for a missing model, so a whole
// transcript compares as a list.
QStringList describe(const std::vector<ChatMessage> &messages)
{
    QStringList lines;
    for (const auto &message : messages)
        lines << message.id + u' ' + rawValue(message.role) + u' ' + message.text() + u' '
                     + message.model.value_or("-");
    return lines;
}

TEST(AmazonQStore, HistoryEntriesBecomeUserAndAssistantMessages)
{
    // The number in an id is the entry's index in the history, not a count of messages: entry 3
    // yields nothing, yet the next is asst-4. In entry 0 the empty Prompt wins over
    // CancelledToolUses, so there is no user message. In entry 2 the Response has no content, and
    // ToolUse is not used in its place. A non-empty reply keeps its own message_id, here abc, when
    // it has one.
    const auto history = AmazonQStore::decode(R"({"conversation_id":"c","history":[
        {"user":{"content":{"Prompt":{"prompt":""},"CancelledToolUses":{"prompt":"not this"}}},
         "assistant":{"ToolUse":{"content":"calling a tool","tool_uses":[]}}},
        {"user":{"content":{"Prompt":{"prompt":"hello"}},"timestamp":"2024-05-01T10:20:30.123456789Z"},
         "assistant":{"Response":{"message_id":"abc","content":"hi"}}},
        {"user":{"content":{"CancelledToolUses":{"prompt":"stopped","tool_use_results":[]}}},
         "assistant":{"Response":{"message_id":"r"},"ToolUse":{"content":"not used"}}},
        {"user":{"content":{"ToolUseResults":{"tool_use_results":[]}}},
         "assistant":{"Response":{"content":""}}},
        {"assistant":{"Response":{"content":"last"}}}
    ]})");
    ASSERT_TRUE(history);
    const auto messages = AmazonQStore::messages(*history, QStringLiteral("/work/app"));
    EXPECT_EQ(describe(messages), QStringList({
                                      "/work/app-asst-0 assistant calling a tool amazonq",
                                      "/work/app-user-1 user hello -",
                                      "abc assistant hi amazonq",
                                      "/work/app-user-2 user stopped -",
                                      "/work/app-asst-4 assistant last amazonq",
                                  }));
    // The time belongs to the user's half of an entry; the reply gets none. 10:20:30 UTC on that
    // day is 1714558830, and the nine digits of the fraction are cut to .123.
    EXPECT_EQ(messages[1].timestamp, Date(1714558830.123));
    EXPECT_EQ(messages[2].timestamp, std::nullopt);
    // The empty prompt of entry 0 is skipped.
    EXPECT_EQ(AmazonQStore::firstPrompt(*history), "hello");
    EXPECT_EQ(AmazonQStore::lastTimestamp(*history), Date(1714558830.123));
}

TEST(AmazonQStore, DecodingFailsOnAnyFieldOfAnotherType)
{
    struct Case {
        const char *value;
        // Nothing here means that decoding fails as a whole; otherwise it is the number of
        // entries.
        std::optional<qsizetype> entries;
    };
    // One field of the wrong type rejects the entire history, even deep inside an entry. A null or
    // absent history is valid and counts as empty, and unknown keys are ignored.
    const Case cases[] = {
        {R"({"history":[{"user":{"timestamp":"2024-05-01T10:20:30Z"}}]})", 1},
        {R"({"history":[{"user":{"timestamp":1714558830}}]})", std::nullopt},
        {R"({"history":[{"assistant":{"Response":{"content":["x"]}}}]})", std::nullopt},
        {R"({"history":{"user":{}}})", std::nullopt},
        {R"({"history":null,"other":[1]})", 0},
        {R"({})", 0},
        {"not json", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto history = AmazonQStore::decode(c.value);
        EXPECT_EQ(history ? std::optional<qsizetype>(qsizetype(history->size())) : std::nullopt, c.entries);
    }
}

TEST(AmazonQStore, FractionsOfASecondAreCutToMilliseconds)
{
    struct Case {
        const char *text;
        std::optional<Date> date;
    };
    // The zone is applied after the cut: 12:20:30 at +02:00 is 10:20:30 UTC, the same instant as
    // the first case. A fraction of two digits is already short enough and stays .12.
    const Case cases[] = {
        {"2024-05-01T10:20:30.123456789Z", Date(1714558830.123)},
        {"2024-05-01T12:20:30.123456789+02:00", Date(1714558830.123)},
        {"2024-05-01T10:20:30.12Z", Date(1714558830.12)},
        {"2024-05-01T10:20:30Z", Date(1714558830.0)},
        // Passed on unchanged, and without a zone it is no time stamp.
        {"2024-05-01T10:20:30.123456", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AmazonQStore::date(QString::fromLatin1(c.text)), c.date);
    }
    EXPECT_EQ(AmazonQStore::date(std::nullopt), std::nullopt);
}

TEST_F(AmazonQProviderTest, ListsEveryReadableConversationOfBothLocations)
{
    // Both locations are looked up below home whatever the platform, and this order decides the
    // order of the projects.
    const QStringList paths = AmazonQStore::databasePaths(home());
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(paths[0], inHome(".local/share/amazon-q/data.sqlite3"));
    EXPECT_EQ(paths[1], inHome("Library/Application Support/amazon-q/data.sqlite3"));

    AgentDatabase &linuxStore = openDatabase(paths[0], kSchema);
    // The third time can't be read but is still a string, so the row decodes and the latest
    // readable time, 11:00, dates the session.
    linuxStore.insert(kInsert, {"/work/app", R"({"history":[
        {"user":{"content":{"Prompt":{"prompt":"first"}},"timestamp":"2024-05-01T10:00:00Z"}},
        {"user":{"content":{"Prompt":{"prompt":"second"}},"timestamp":"2024-05-01T11:00:00Z"}},
        {"user":{"content":{"Prompt":{"prompt":"third"}},"timestamp":"whenever"}}]})"});
    linuxStore.insert(kInsert, {"/work/quiet", R"({"history":[{"assistant":{"Response":{"content":"alone"}}}]})"});
    // This row and the next two must not be listed: a time given as a number fails decoding, an
    // empty history has nothing to show, and a NULL value holds no JSON.
    linuxStore.insert(kInsert, {"/work/numbered", R"({"history":[{"user":{"timestamp":5}}]})"});
    linuxStore.insert(kInsert, {"/work/empty", R"({"history":[]})"});
    linuxStore.insert(kInsert, {"/work/null", nullptr});
    AgentDatabase &macStore = openDatabase(paths[1], kSchema);
    macStore.insert(kInsert, {"/Users/me/site", R"({"history":[{"user":{"content":{"Prompt":{"prompt":"mac"}}}}]})"});
    // Comes after the last insert and before the provider first reads.
    seal();

    auto found = projects();
    QStringList ids;
    for (const auto &project : found) {
        EXPECT_EQ(project.path, project.id);
        ids << project.id;
    }
    // Projects of the first database come before those of the second; a conversation without any
    // prompt is still listed.
    EXPECT_EQ(ids, QStringList({"/work/app", "/work/quiet", "/Users/me/site"}));
    ASSERT_EQ(found.size(), 3u);

    const auto app = found[0].loadSessions();
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].id(), "/work/app");
    EXPECT_EQ(app[0].projectId(), "/work/app");
    EXPECT_EQ(app[0].filePath(), paths[0]);
    // The preview is the first prompt, although the date comes from a later one: 1714561200 is
    // 11:00 UTC.
    EXPECT_EQ(app[0].lastMessage(), "first");
    EXPECT_EQ(app[0].lastModified(), Date(1714561200.0));
    EXPECT_EQ(app[0].providerType(), Agent::ProviderType::Amazonq);

    // Without a prompt there is no preview, and without a time the database file dates it.
    const auto quiet = found[1].loadSessions();
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].lastMessage(), std::nullopt);
    EXPECT_EQ(quiet[0].lastModified(), DatabaseStore::modificationDate(paths[0]));

    // Each session names the database it was read from, so the two stores stay apart.
    EXPECT_EQ(found[2].loadSessions().at(0).filePath(), paths[1]);

    // Ids are the store's own; a key that has gone is no error.
    const auto messages = Agent::loadTranscript(app[0], found[0]);
    ASSERT_TRUE(messages);
    EXPECT_EQ((*messages)[0].id, "/work/app-user-0");
    // Built by hand with a key the database doesn't hold, as if the row had been deleted after
    // listing.
    const Agent::Session gone(std::nullopt, "/work/gone", paths[0], "/work/gone", Date(0),
                              Agent::ProviderType::Amazonq);
    const auto none = Agent::loadTranscript(gone, found[0]);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace kestrune
