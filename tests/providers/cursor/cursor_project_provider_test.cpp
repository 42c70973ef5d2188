/*
 * Exercises the Cursor provider against real SQLite files built in a temporary home folder. The
 * fixture writes chats as rows of the global database's cursorDiskKV table and, for a workspace, a
 * list of composer ids in that workspace's own ItemTable; a listing joins the two by id. The tests
 * call installProviders() through SetUp, write the files, run a listing through projects(), and
 * then read sessions and transcripts from the projects it returned. Rewriting or deleting rows
 * between those steps shows which results are kept from the listing and which are read again.
 */
#include "providers/cursor/cursor_project_provider.h"

#include "model/provider_registry.h"
#include "providers/cursor/cursor_composer.h"
#include "providers/registry/providers.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <utility>

namespace kestrune {
namespace {

using Entries = std::vector<std::pair<QString, QByteArray>>;

class CursorProviderTest : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }

    QString user(bool mac = false) const
    {
        return m_home.filePath(mac ? "Library/Application Support/Cursor/User" : ".config/Cursor/User");
    }
    QString globalDatabase() const { return user() + "/globalStorage/state.vscdb"; }

    // A key-value table as Cursor keeps them (replacing the rows of the keys given).
    static void writeTable(const QString &path, const char *table, const Entries &entries)
    {
        // sqlite3_open creates a missing file but not its folders. A failed ASSERT here leaves
        // just this helper, so the test itself goes on.
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // REPLACE on conflict lets a plain INSERT overwrite the row of an existing key, which the
        // tests use to change a composer between listings. IF NOT EXISTS allows repeated calls on
        // one file.
        const QByteArray create = QByteArray("CREATE TABLE IF NOT EXISTS ") + table
            + " (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)";
        ASSERT_EQ(sqlite3_exec(db, create.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        const QByteArray insert = QByteArray("INSERT INTO ") + table + " (key, value) VALUES (?, ?)";
        for (const auto &[key, value] : entries) {
            sqlite3_stmt *statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, insert.constData(), -1, &statement, nullptr), SQLITE_OK);
            const QByteArray keyText = key.toUtf8();
            sqlite3_bind_text(statement, 1, keyText.constData(), int(keyText.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(statement, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
    }

    void writeComposers(const Entries &composers) { writeTable(globalDatabase(), "cursorDiskKV", composers); }

    // A workspace storage folder listing composer ids, with its workspace.json when folder is given.
    void writeWorkspace(const QString &name, const QByteArray &composerList, const QByteArray &folder = {},
                        bool mac = false)
    {
        const QString storage = user(mac) + "/workspaceStorage/" + name;
        writeTable(storage + "/state.vscdb", "ItemTable", {{"composer.composerData", composerList}});
        // A null folder, the default, leaves workspace.json out, so the project has to be labelled
        // from the storage folder's name. The text goes into the JSON unescaped and must already
        // be valid inside a JSON string.
        if (!folder.isNull()) {
            QFile file(storage + "/workspace.json");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(R"({"folder":")" + folder + R"("})");
        }
    }

    // Runs a fresh provider over the home and keys the result by project id. A map would silently
    // drop a second project with the same id, hence the check of what emplace returns.
    std::map<QString, Agent::Project> projects()
    {
        std::map<QString, Agent::Project> found;
        Agent::makeProvider(Agent::ProviderType::Cursor, m_home.path())->projects([&](Agent::Project project) {
            EXPECT_TRUE(found.emplace(project.id, project).second) << "two projects " << project.id.toStdString();
        });
        return found;
    }

    QTemporaryDir m_home;
};

// Times are in milliseconds: lastUpdatedAt 5000 is expected as Date(5), ahead of createdAt.
const QByteArray kChat = R"({"name":"Named","lastUpdatedAt":5000,"createdAt":1000,"conversation":[
    {"type":1,"text":"hello"},{"type":2,"text":"hi"}]})";
// With an empty name, the title comes from the last type 1 bubble that has text, here "last". Of
// the seven bubbles, three become messages: the type 3, typeless, empty and textless ones drop
// out.
const QByteArray kUnnamed = R"({"name":"","createdAt":3000,"conversation":[
    {"type":1,"text":"first"},{"type":3,"text":"tool"},{"type":2,"text":"reply"},{"text":"typeless"},
    {"type":1,"text":"last"},{"type":1,"text":""},{"type":2}]})";

TEST_F(CursorProviderTest, WorkspacesBecomeProjectsOfTheirComposersWithAConversation)
{
    // Beside the two real chats, c3 has an empty conversation, c4 has none and c5 has a creation
    // time that is not a number; none of these three may become a session. c6 has a bubble, though
    // not one that shows, and does count.
    writeComposers({{"composerData:c1", kChat},
                    {"composerData:c2", kUnnamed},
                    {"composerData:c3", R"({"name":"empty","conversation":[]})"},
                    {"composerData:c4", R"({"name":"absent"})"},
                    {"composerData:c5", R"({"createdAt":"soon","conversation":[{"type":1,"text":"x"}]})"},
                    {"composerData:c6", R"({"conversation":[{"type":3,"text":"x"}]})"}});
    // The list repeats c1 and holds an entry without an id, the empty c3, an id with no row (c9)
    // and "..", so c1 and c2 are what remains.
    writeWorkspace("aaaa1111", R"({"allComposers":[{"composerId":"c1"},{"composerId":"c2"},{"composerId":"c1"},)"
                               R"({"name":"no id"},{"composerId":"c3"},{"composerId":"c9"},{"composerId":".."}]})",
                   "file:///srv/my%20app");
    // Another window of the same folder.
    writeWorkspace("bbbb2222", R"({"allComposers":[{"composerId":"c2"},{"composerId":"c6"}]})",
                   "file:///srv/my%20app");
    // A remote folder is not a local path, so the label takes the first eight characters of the
    // storage name: remote0123456789 gives "Cursor (remote01)".
    writeWorkspace("remote0123456789", R"({"allComposers":[{"composerId":"c1"}]})",
                   "vscode-remote://ssh-remote+box/srv/app");
    writeWorkspace("unlabelled0123", R"({"allComposers":[{"composerId":"c2"}]})");
    writeWorkspace("noconversation", R"({"allComposers":[{"composerId":"c3"},{"composerId":"c4"},{"composerId":"c5"}]})");
    writeWorkspace("broken", "not json", "file:///srv/broken");
    ASSERT_TRUE(QDir().mkpath(user() + "/workspaceStorage/nodatabase"));

    const auto found = projects();
    // The two windows of /srv/my app merge into one project, and the remote and unlabelled
    // workspaces make the other two. Workspaces with no usable session, a broken list or no
    // database add none.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.at("Cursor (remote01)").path, "Cursor (remote01)");
    EXPECT_EQ(found.at("Cursor (unlabell)").loadSessions().size(), 1u);

    const auto &project = found.at("/srv/my app");
    EXPECT_EQ(project.path, "/srv/my app");
    const auto sessions = project.loadSessions();
    // The union of both windows: c1 and c2 from the first, c2 and c6 from the second, with c2
    // counted once.
    ASSERT_EQ(sessions.size(), 3u);
    QSet<QString> keys;
    for (const auto &session : sessions)
        keys.insert(session.key().description());
    // All three sessions share one file path, so their keys must differ by something other than
    // the file.
    EXPECT_EQ(keys.size(), 3);
    // Sessions come newest first: Date(5), Date(3), then c6, which has no time and sorts last as
    // distantPast.
    EXPECT_EQ(sessions[0].id(), "c1");
    EXPECT_EQ(sessions[0].lastMessage(), "Named");
    EXPECT_EQ(sessions[0].lastModified(), Date(5));
    EXPECT_EQ(sessions[0].filePath(), globalDatabase());
    EXPECT_EQ(sessions[0].providerType(), Agent::ProviderType::Cursor);
    EXPECT_EQ(sessions[1].id(), "c2");
    EXPECT_EQ(sessions[1].lastMessage(), "last");
    EXPECT_EQ(sessions[1].lastModified(), Date(3));
    EXPECT_EQ(sessions[2].id(), "c6");
    EXPECT_EQ(sessions[2].lastMessage(), "");
    EXPECT_EQ(sessions[2].lastModified(), Date::distantPast());
    // A conversation of bubbles that show nothing is still a session, with an empty transcript.
    EXPECT_TRUE(project.loadMessages(sessions[2]).value().empty());

    // Without the global database there is nothing to show, whatever the workspaces list.
    QFile::remove(globalDatabase());
    EXPECT_TRUE(projects().empty());

    // A home copied from a Mac keeps both in the macOS location.
    writeTable(user(true) + "/globalStorage/state.vscdb", "cursorDiskKV", {{"composerData:c1", kChat}});
    writeWorkspace("mac", R"({"allComposers":[{"composerId":"c1"}]})", "file:///srv/mac", true);
    const auto mac = projects();
    // The workspaces in the Linux location still exist and one of them lists c1 too, yet they add
    // no project: a workspace is matched with the global database of its own location.
    ASSERT_EQ(mac.size(), 1u);
    EXPECT_EQ(mac.at("/srv/mac").loadSessions().at(0).filePath(), user(true) + "/globalStorage/state.vscdb");
}

TEST_F(CursorProviderTest, ListingDecodesOnlyComposersThatChanged)
{
    writeComposers({{"composerData:c1", kChat}, {"composerData:c2", kUnnamed}});
    writeWorkspace("w", R"({"allComposers":[{"composerId":"c1"},{"composerId":"c2"}]})", "file:///srv/a");
    // The counter runs on across tests in the process, so the checks compare differences from this
    // starting value.
    const qint64 before = CursorComposer::summaryDecodeCount();
    const auto found = projects();
    const auto &project = found.at("/srv/a");
    EXPECT_EQ(project.loadSessions().size(), 2u);
    (void)projects();
    // Two listings and a loadSessions() cost one decode for c1 and one for c2; unchanged rows are
    // not decoded again.
    EXPECT_EQ(CursorComposer::summaryDecodeCount() - before, 2);

    // The next listing reads the change; a project already found keeps what its listing read.
    writeComposers({{"composerData:c1", R"({"name":"Renamed","conversation":[{"type":1,"text":"x"}]})"}});
    // The new value has no times, so c1 now sorts behind c2 and is found at index 1.
    EXPECT_EQ(projects().at("/srv/a").loadSessions().at(1).lastMessage(), "Renamed");
    EXPECT_EQ(project.loadSessions().at(0).lastMessage(), "Named");
    // Only c1 changed, so the count rises from 2 to 3.
    EXPECT_EQ(CursorComposer::summaryDecodeCount() - before, 3);
}

TEST_F(CursorProviderTest, BubblesBecomeMessagesAndMissingComposersAnEmptyTranscript)
{
    writeComposers({{"composerData:c2", kUnnamed}});
    writeWorkspace("w", R"({"allComposers":[{"composerId":"c2"}]})", "file:///srv/a");
    const auto found = projects();
    const auto &project = found.at("/srv/a");
    const auto session = project.loadSessions().at(0);

    const auto direct = project.loadMessages(session);
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->size(), 3u);
    EXPECT_EQ(direct->at(0).text(), "first");
    EXPECT_FALSE(direct->at(0).model);
    EXPECT_EQ(direct->at(1).text(), "reply");
    EXPECT_EQ(direct->at(1).role, MessageRole::Assistant);
    // The model is set on the assistant's message, while the user's message above has none.
    EXPECT_EQ(direct->at(1).model, "cursor");
    EXPECT_EQ(direct->at(2).text(), "last");
    EXPECT_FALSE(direct->at(2).timestamp);
    // loadMessages() gives new ids at every call, whereas loadTranscript() below gives ids that
    // stay the same over both passes. The number in "cursor#2" is the position among the messages
    // shown: "last" is bubble 4 of the conversation, counted from 0, but message 2.
    EXPECT_NE(project.loadMessages(session).value().at(0).id, direct->at(0).id);
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(Agent::loadTranscript(session, project).value().at(2).id, "cursor#2");

    // A conversation that is an object instead of an array is an error, unlike a missing row.
    writeComposers({{"composerData:c2", R"({"conversation":{}})"}});
    EXPECT_EQ(Agent::loadTranscript(session, project).error().code, ReadError::Code::Malformed);
    writeTable(globalDatabase(), "cursorDiskKV", {{"composerData:c2", QByteArray()}});
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(globalDatabase().toUtf8().constData(), &db), SQLITE_OK);
        // The table stays and the row goes, so the composer counts as gone and gives an empty
        // transcript. Removing the whole file afterwards must give an error instead.
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM cursorDiskKV", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto gone = Agent::loadTranscript(session, project);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty());
    QFile::remove(globalDatabase());
    EXPECT_FALSE(Agent::loadTranscript(session, project));
}

} // namespace
} // namespace kestrune
