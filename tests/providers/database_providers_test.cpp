#include "database_fixture.h"
#include "fixture_home.h"
#include "model/provider_registry.h"
#include "providers/amazonq/amazonq_store.h"
#include "providers/crush/crush_store.h"
#include "providers/forge/forge_store.h"
#include "providers/opencode/opencode_store.h"
#include "providers/registry/providers.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <mutex>

namespace kestrune {
namespace {

using Agent::ProviderType;
using test::AgentDatabase;

// The home folder is always a known project folder, so a Crush database there is found without other agents.
QString databasePath(ProviderType kind, const QString &home)
{
    switch (kind) {
    case ProviderType::Opencode:
        return OpenCodeStore::databasePath(home);
    case ProviderType::Crush:
        return CrushStore::databasePath(home);
    case ProviderType::Forge:
        return ForgeStore::databasePath(home);
    case ProviderType::Amazonq:
        return AmazonQStore::databasePaths(home).constFirst();
    default:
        return {};
    }
}

// Counts the databases SQLite opens while it is installed as the default file system layer, by path.
class OpenCounter {
public:
    OpenCounter() : m_layer(*sqlite3_vfs_find(nullptr))
    {
        m_layer.zName = "kestrune-open-counter";
        m_layer.pAppData = this;
        m_layer.xOpen = &OpenCounter::open;
        m_wrapped = sqlite3_vfs_find(nullptr);
        sqlite3_vfs_register(&m_layer, 1);
    }
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;
    ~OpenCounter()
    {
        sqlite3_vfs_unregister(&m_layer);
        sqlite3_vfs_register(m_wrapped, 1);
    }

    [[nodiscard]] std::map<QString, int> opened() const
    {
        const std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    static int open(sqlite3_vfs *layer, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto &counter = *static_cast<OpenCounter *>(layer->pAppData);
        if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
            const std::lock_guard lock(counter.m_mutex);
            ++counter.m_opened[QFileInfo(QString::fromUtf8(name)).canonicalFilePath()];
        }
        return counter.m_wrapped->xOpen(counter.m_wrapped, name, file, flags, outFlags);
    }

    sqlite3_vfs m_layer;
    sqlite3_vfs *m_wrapped = nullptr;
    mutable std::mutex m_mutex;
    std::map<QString, int> m_opened;
};

constexpr ProviderType kKinds[] = {ProviderType::Opencode, ProviderType::Crush, ProviderType::Forge,
                                   ProviderType::Amazonq};

class DatabaseProvidersTest : public test::DatabaseProviderTest {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override
    {
        test::DatabaseProviderTest::TearDown();
        Agent::installProviderRegistry({});
    }

    [[nodiscard]] std::vector<Agent::Project> projects(ProviderType kind) const
    {
        const auto provider = Agent::makeProvider(kind, home());
        return provider ? provider->allProjects() : std::vector<Agent::Project>{};
    }
};

TEST_F(DatabaseProvidersTest, EachKindHasAProviderThatFindsNothingWithoutItsDatabase)
{
    seal();
    for (const auto kind : kKinds) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        ASSERT_NE(Agent::makeProvider(kind, home()), nullptr);
        EXPECT_TRUE(projects(kind).empty());
    }
}

TEST_F(DatabaseProvidersTest, CorruptDatabaseListsNoSessionsAndFailsTheTranscriptWithOneLine)
{
    for (const auto kind : kKinds)
        test::writeFile(databasePath(kind, home()), QByteArray(200, 'x'));
    seal();
    for (const auto kind : kKinds) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        for (const auto &project : projects(kind))
            EXPECT_TRUE(project.loadSessions().empty());

        const Agent::Session session(std::nullopt, "s1", databasePath(kind, home()), "p", Date(0), kind);
        const auto messages = Agent::loadTranscript(session, Agent::Project("p", "/work/app"));
        ASSERT_FALSE(messages);
        EXPECT_EQ(messages.error().code, ReadError::Code::Malformed);
        EXPECT_EQ(messages.error().message,
                  "The agent's database needs recovery, which failed (26): file is not a database; "
                  "then file is not a database");
    }
}

TEST_F(DatabaseProvidersTest, ReadsWhatIsCommittedWhileAWriterHoldsTheDatabase)
{
    struct Case {
        const char *name;
        AgentDatabase::Journal journal;
        const char *writer;
    };
    // The exclusive lock outlasts the wait for it: the read then goes through a private copy.
    const Case cases[] = {
        {"log mode, write transaction open", AgentDatabase::Journal::Wal, "BEGIN IMMEDIATE"},
        {"rollback journal, exclusive lock", AgentDatabase::Journal::Delete, "BEGIN EXCLUSIVE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = inHome(QString::fromLatin1(c.name).replace(u' ', u'_'));
        AgentDatabase &db = openDatabase(ForgeStore::databasePath(folder), R"(
            CREATE TABLE conversations (conversation_id TEXT, title TEXT, context TEXT, created_at TEXT,
                updated_at TEXT);
            INSERT INTO conversations VALUES ('c1', 'Committed', '{"messages":[{"message":{"text":
                {"role":"User","content":"saved"}}}]}', '2025-01-01 10:00:00.000000', NULL);
        )", c.journal);
        db.exec(c.writer);
        db.exec("INSERT INTO conversations VALUES ('c2', 'Pending', '{}', '2025-01-01 11:00:00.000000', NULL)");
        const auto before = test::filesUnder(home());

        const auto provider = Agent::makeProvider(ProviderType::Forge, folder);
        const auto project = provider->allProjects().at(0);
        const auto sessions = project.loadSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].lastMessage(), "Committed");
        const auto messages = Agent::loadTranscript(sessions[0], project);
        ASSERT_TRUE(messages) << messages.error().message.toStdString();
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ((*messages)[0].text(), "saved");
        EXPECT_EQ(test::changedFiles(before, test::filesUnder(home())), QStringList());
    }
}

// A listing (every project, then its sessions, as the loader asks) opens each database once: a database that its
// agent holds locked costs a wait or a copy at every opening.
TEST_F(DatabaseProvidersTest, ListingOpensEachDatabaseOnce)
{
    const test::FixtureHome fixture;
    for (const auto kind : {ProviderType::Opencode, ProviderType::Crush, ProviderType::Forge, ProviderType::Amazonq,
                            ProviderType::Cursor}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const OpenCounter counter;
        qsizetype sessions = 0;
        Agent::makeProvider(kind, fixture.path())->projects([&](const Agent::Project &project) {
            sessions += qsizetype(project.loadSessions().size());
        });
        EXPECT_GT(sessions, 0);
        const auto opened = counter.opened();
        EXPECT_FALSE(opened.empty());
        for (const auto &[path, times] : opened)
            EXPECT_EQ(times, 1) << path.toStdString();
    }
}

} // namespace
} // namespace kestrune
