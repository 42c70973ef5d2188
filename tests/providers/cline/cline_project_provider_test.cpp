/*
 * Runs the Cline provider against a temporary home holding task indexes and conversation files,
 * and checks the projects, sessions and messages that come out. The fixture installs the provider
 * registry before each test, because `projects()` creates the provider through it. Tests write a
 * store's taskHistory.json, list the projects, then load sessions from them; the conversation
 * itself is read later, when a transcript is loaded. `ClineStore::messages` is also called
 * directly on raw JSON.
 */
#include "providers/cline/cline_project_provider.h"

#include "model/provider_registry.h"
#include "providers/cline/cline_store.h"
#include "providers/registry/providers.h"
#include "providers/session_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

class ClineProviderTest : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    // The registry is shared by the whole process, so an empty one is put back to keep this setup
    // from reaching other tests.
    void TearDown() override { Agent::installProviderRegistry({}); }

    // The Linux store folder, or the macOS one of a copied Mac home.
    QString store(bool mac = false) const
    {
        return m_home.filePath(mac ? "Library/Application Support/Code/User/globalStorage/saoudrizwan.claude-dev"
                                   : ".config/Code/User/globalStorage/saoudrizwan.claude-dev");
    }

    // Creates the parent folders, and replaces a file that is already there. The tests rely on
    // that to swap in a new index halfway through.
    static void write(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Makes a new provider on each call, so the result reflects what is on disk now. A repeated
    // project id fails the test, since the map would otherwise hide the second one.
    std::map<QString, Agent::Project> projects()
    {
        std::map<QString, Agent::Project> found;
        Agent::makeProvider(Agent::ProviderType::Cline, m_home.path())->projects([&](Agent::Project project) {
            EXPECT_TRUE(found.emplace(project.id, project).second) << "two projects " << project.id.toStdString();
        });
        return found;
    }

    QTemporaryDir m_home;
};

TEST_F(ClineProviderTest, TasksGroupByWorkspaceAcrossBothStores)
{
    write(store() + "/state/taskHistory.json",
          R"([{"id":"t1","ts":3000,"task":"first","cwdOnTaskInitialization":"/srv/a"},)"
          R"({"id":"t2","ts":1000,"task":"second","cwdOnTaskInitialization":"/srv/a"},)"
          R"({"id":"t3","task":"undated","cwdOnTaskInitialization":"/srv/a"},)"
          R"({"id":"t4","ts":1000,"task":"no folder"},)"
          R"({"ts":5,"task":"no id"},{"id":"../escape","ts":5,"cwdOnTaskInitialization":"/srv/a"},)"
          R"({"id":"t5","cwdOnTaskInitialization":""}])");
    write(store(true) + "/state/taskHistory.json", R"([{"id":"m1","ts":2000,"cwdOnTaskInitialization":"/srv/a"}])");

    const auto found = projects();
    // A missing folder and an empty one are different cases: t4 goes to the project named Cline,
    // t5 to one with an empty path. The third project is /srv/a.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.at("cline:Cline").path, "Cline");
    EXPECT_EQ(found.at("cline:").path, "");
    const auto sessions = found.at("cline:/srv/a").loadSessions();
    QStringList order;
    for (const auto &session : sessions)
        order << session.id();
    // Newest first across both stores: 3000, 2000, 1000, then the undated t3, whose time counts as
    // the distant past. The id with ../ is left out, although its folder is the same.
    EXPECT_EQ(order, (QStringList{"t1", "m1", "t2", "t3"}));
    // The path points into the store whose index listed the task. No conversation file exists
    // here, so a session is listed without one.
    EXPECT_EQ(sessions[1].filePath(), store(true) + "/tasks/m1/api_conversation_history.json");
    EXPECT_EQ(sessions[3].lastModified(), Date::distantPast());

    // One wrongly typed id spoils the whole index.
    write(store() + "/state/taskHistory.json", R"([{"id":"t1"},{"id":7}])");
    write(store(true) + "/state/taskHistory.json", "[]");
    // With the second store emptied, a project could come only from t1, which is valid on its own
    // but is lost with the rest of its index.
    EXPECT_TRUE(projects().empty());
}

TEST_F(ClineProviderTest, IdsLongerThanAFileNameAreLeftOutAndTitlesCut)
{
    // Two-byte letters: 200 of them are 400 bytes, more than any file name holds.
    const QByteArray longId = QString(200, QChar(0x00e9)).toUtf8();
    const QByteArray longTitle(1 << 20, 't');
    write(store() + "/state/taskHistory.json",
          R"([{"id":")" + longId + R"(","ts":1,"cwdOnTaskInitialization":"/srv/a"},)"
          R"({"id":"t1","ts":2,"task":")" + longTitle + R"(","cwdOnTaskInitialization":"/srv/a"}])");
    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    const auto sessions = found.at("cline:/srv/a").loadSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id(), "t1");
    // A cut title is one character longer than the limit. A missing title would count as length 0
    // and fail here.
    EXPECT_EQ(sessions[0].lastMessage().value_or(QString()).size(), SessionFiles::kIndexTitleLimit + 1);
}

TEST_F(ClineProviderTest, ConversationKeepsTheTextOfTheTaskAndTheReplies)
{
    const QByteArray conversation = R"([
        {"role":"user","content":[{"type":"text","text":"<task>\nRename the module\n</task>"},
                                  {"type":"text","text":"<environment_details>\nfiles\n</environment_details>"}]},
        {"role":"assistant","content":[{"type":"text","text":"one"},{"type":"tool_use","name":"x"},{"type":"text","text":" two "}]},
        {"role":"user","content":[{"type":"tool_result","content":"ok"}]},
        {"role":"user","content":[{"type":"text","text":"<environment_details>only</environment_details>"}]},
        {"role":"user","content":"\n# task_progress\n- done"},
        {"role":"user","content":"plain string"},
        {"role":"system","content":"rules"},
        {"content":"no role"},
        {"role":"assistant","content":7}
    ])";
    const auto messages = *ClineStore::messages(conversation);
    // Of nine entries, three are left. The others hold just a tool result, environment details or
    // task progress, have a missing or different role, or have content that is neither a string
    // nor a list.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text(), "Rename the module");
    EXPECT_FALSE(messages[0].model);
    // Each text block is trimmed and the blocks are joined by a blank line; the tool block between
    // them adds nothing.
    EXPECT_EQ(messages[1].text(), "one\n\ntwo");
    EXPECT_EQ(messages[1].model, "cline");
    EXPECT_EQ(messages[2].text(), "plain string");
    // A wrongly typed role drops that entry and still gives a list, whereas broken JSON gives no
    // list at all.
    EXPECT_TRUE(ClineStore::messages(R"([{"role":1}])")->empty());
    EXPECT_FALSE(ClineStore::messages(conversation.left(conversation.size() / 2))) << "cut short: not JSON";

    write(store() + "/state/taskHistory.json", R"([{"id":"t1","ts":1}])");
    write(store() + "/tasks/t1/api_conversation_history.json", conversation);
    const auto found = projects();
    const auto &project = found.at("cline:Cline");
    const auto session = project.loadSessions().at(0);
    for (int pass = 0; pass < 2; ++pass) {
        const auto transcript = Agent::loadTranscript(session, project);
        ASSERT_TRUE(transcript);
        // The number is the place among the kept messages, counted from 0: the plain string is the
        // sixth entry of the file but gets 2.
        EXPECT_EQ(transcript->at(2).id, "cline#2"); // the same ids at every load
    }
    QFile::remove(session.filePath());
    EXPECT_EQ(Agent::loadTranscript(session, project).error().code, ReadError::Code::NotFound);
}

} // namespace
} // namespace kestrune
