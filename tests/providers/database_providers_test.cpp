#include "../sqlite_file_layer.h"
#include "../sqlite_lock_holder.h"
#include "database_fixture.h"
#include "fixture_home.h"
#include "model/provider_registry.h"
#include "model/unreadable.h"
#include "providers/amazonq/amazonq_store.h"
#include "providers/crush/crush_store.h"
#include "providers/forge/forge_store.h"
#include "providers/opencode/opencode_store.h"
#include "providers/registry/providers.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>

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

constexpr ProviderType kKinds[] = {ProviderType::Opencode, ProviderType::Crush, ProviderType::Forge,
                                   ProviderType::Amazonq};
constexpr ProviderType kKindsWithCursor[] = {ProviderType::Opencode, ProviderType::Crush, ProviderType::Forge,
                                             ProviderType::Amazonq, ProviderType::Cursor};

// Texts one a line, readable in test failures.
std::string lines(const QStringList &texts)
{
    return texts.join(u'\n').toStdString();
}

// What a listing (every project, then its sessions, as the loader asks) shows: "project: session" for each session,
// and the listing's reports of what it could not read.
struct Listing {
    QStringList sessions;
    std::vector<Unreadable> unreadable;
};

Listing list(ProviderType kind, const QString &home)
{
    Listing listing;
    UnreadableLog log;
    {
        const UnreadableLog::Scope scope(log, kind);
        Agent::makeProvider(kind, home)->projects([&](const Agent::Project &project) {
            for (const auto &session : project.loadSessions())
                listing.sessions << project.id + QStringLiteral(": ") + session.id();
        });
    }
    listing.unreadable = log.take();
    return listing;
}

// The databases of a home folder: the files that start as one does.
QStringList databasesUnder(const QString &home)
{
    QStringList databases;
    QDirIterator walk(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        QFile file(walk.next());
        if (file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3", 16))
            databases << file.fileName();
    }
    return databases;
}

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
        const test::SQLiteFileLayer counter;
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

// Every database of the fixture home with its main file emptied and its pages in the log beside it, as a copy caught
// half-way or a crash leaves it, before the listing or as the library opens the file: read in place, the library would
// remove the log. Each listing reads every session from a private copy, where the log applies, and no file of the home
// changes but for the emptying.
TEST_F(DatabaseProvidersTest, ReadsDatabasesWhoseMainFileIsEmptyFromTheirLogWithoutTouchingThem)
{
    for (const bool asOpened : {false, true}) {
        SCOPED_TRACE(asOpened ? "emptied as the library opens it" : "emptied before the listing");
        const test::FixtureHome fixture;
        std::map<ProviderType, QStringList> expected;
        for (const auto kind : kKindsWithCursor)
            expected[kind] = list(kind, fixture.path()).sessions;
        const QStringList databases = databasesUnder(fixture.path());
        ASSERT_EQ(databases.size(), 6);
        for (const QString &database : databases) {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
            // Rewritten whole after the switch, every page is in the log.
            ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; VACUUM", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            QFile log(database + "-wal");
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            const QByteArray pages = log.readAll();
            QFile index(database + "-shm");
            ASSERT_TRUE(index.open(QIODevice::ReadOnly));
            const QByteArray indexBytes = index.readAll();
            sqlite3_close(db);
            // With its log and index, a database whose main file is whole is read in place.
            if (!asOpened)
                test::writeFile(database, {});
            test::writeFile(database + "-wal", pages);
            test::writeFile(database + "-shm", indexBytes);
        }
        auto before = test::filesUnder(fixture.path());

        test::SQLiteFileLayer layer;
        QStringList toEmpty;
        if (asOpened) {
            for (const QString &database : databases) {
                before[database] = QByteArray();
                toEmpty << QFileInfo(database).canonicalFilePath();
            }
            layer.afterOpen([&](const QString &opened) {
                if (toEmpty.removeOne(QFileInfo(opened).canonicalFilePath()))
                    test::writeFile(opened, {});
            });
        }
        for (const auto kind : kKindsWithCursor) {
            SCOPED_TRACE(rawValue(kind).toStdString());
            const Listing listing = list(kind, fixture.path());
            EXPECT_FALSE(listing.sessions.isEmpty());
            EXPECT_EQ(lines(listing.sessions), lines(expected[kind]));
            EXPECT_TRUE(listing.unreadable.empty()) << listing.unreadable.front().error.toStdString();
            Agent::makeProvider(kind, fixture.path())->projects([&](const Agent::Project &project) {
                for (const auto &session : project.loadSessions()) {
                    const auto messages = Agent::loadTranscript(session, project);
                    ASSERT_TRUE(messages) << messages.error().message.toStdString();
                    EXPECT_FALSE(messages->empty());
                }
            });
        }
        EXPECT_EQ(lines(toEmpty), "");
        EXPECT_EQ(lines(layer.changes()), "");
        EXPECT_EQ(lines(test::changedFiles(before, test::filesUnder(fixture.path()))), "");
    }
}

// Another program takes the lock of a database between two statements of a listing's read, and holds it idle as
// long as the wait for it lasts or longer: the read waits for it or reads a private copy, and every session is
// listed, whatever the timing.
TEST_F(DatabaseProvidersTest, ALockTakenDuringAListingCostsNoSession)
{
    using namespace std::chrono_literals;
    struct Case {
        ProviderType kind;
        const char *database;
        int unlocks; // of the database, before the lock is taken: the schema's read is the first
    };
    const Case cases[] = {
        // After the opening's probe, before the chats' values.
        {ProviderType::Cursor, ".config/Cursor/User/globalStorage/state.vscdb", 2},
        // After the projects, before their sessions.
        {ProviderType::Opencode, ".local/share/opencode/opencode.db", 3},
    };
    for (const auto &c : cases) {
        for (const auto held : {100ms, 400ms, 1000ms}) {
            SCOPED_TRACE(rawValue(c.kind).toStdString() + " " + std::to_string(held.count()) + " ms");
            const test::FixtureHome fixture;
            const QString database = QDir(fixture.path()).filePath(QString::fromLatin1(c.database));
            const QStringList expected = list(c.kind, fixture.path()).sessions;
            ASSERT_FALSE(expected.isEmpty());
            const auto before = test::filesUnder(fixture.path());

            test::LockHolder holder(database, held);
            test::SQLiteFileLayer layer;
            int unlocks = 0;
            layer.afterUnlock([&](const QString &path) {
                if (QFileInfo(path).canonicalFilePath() == QFileInfo(database).canonicalFilePath()
                    && ++unlocks == c.unlocks) {
                    EXPECT_TRUE(holder.take());
                }
            });
            const Listing listing = list(c.kind, fixture.path());
            EXPECT_GE(unlocks, c.unlocks);
            EXPECT_EQ(lines(listing.sessions), lines(expected));
            EXPECT_TRUE(listing.unreadable.empty()) << listing.unreadable.front().error.toStdString();
            EXPECT_EQ(lines(layer.changes()), "");
            EXPECT_EQ(lines(test::changedFiles(before, test::filesUnder(fixture.path()))), "");
        }
    }
}

// A database that a listing cannot read is reported with its reason, never listed as if it held no session.
TEST_F(DatabaseProvidersTest, ListingReportsADatabaseItCannotRead)
{
    struct Case {
        ProviderType kind;
        const char *database;
    };
    const Case cases[] = {
        {ProviderType::Opencode, ".local/share/opencode/opencode.db"},
        {ProviderType::Crush, ".crush/crush.db"},
        {ProviderType::Forge, ".forge/.forge.db"},
        {ProviderType::Amazonq, ".local/share/amazon-q/data.sqlite3"},
        {ProviderType::Cursor, ".config/Cursor/User/globalStorage/state.vscdb"},
        {ProviderType::Cursor, ".config/Cursor/User/workspaceStorage/9f8e7d6c5b4a39281706f5e4d3c2b1a0/state.vscdb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.database);
        const test::FixtureHome fixture;
        const QString database = QDir(fixture.path()).filePath(QString::fromLatin1(c.database));
        test::writeFile(database, QByteArray(4096, 'x'));
        const Listing listing = list(c.kind, fixture.path());
        EXPECT_EQ(lines(listing.sessions), "");
        EXPECT_EQ(listing.unreadable.size(), 1u);
        for (const Unreadable &report : listing.unreadable) {
            EXPECT_EQ(report.path, database);
            EXPECT_EQ(report.error, "The agent's database needs recovery, which failed (26): file is not a database; "
                                    "then file is not a database");
        }
    }
}

} // namespace
} // namespace kestrune
