/*
 * Checks how OpenHands conversation folders become projects, sessions and messages. A conversation
 * is a folder with one JSON file per event and an optional base_state.json that names the working
 * folder. The fixture builds such folders in a temporary home and gets the provider from the
 * registry it installs. Conversations are grouped by working folder, and their events are turned
 * into messages by OpenHandsStore.
 */
#include "providers/openhands/openhands_project_provider.h"

#include "model/provider_registry.h"
#include "providers/openhands/openhands_store.h"
#include "providers/registry/providers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The blocks are raw JSON objects separated by commas, without the outer brackets. The default
// timestamp has no time zone, which matters for the date expected from it.
QByteArray messageEvent(const char *source, const QByteArray &blocks, const char *timestamp = "2025-03-14T09:30:05.250000")
{
    return R"({"kind":"MessageEvent","source":")" + QByteArray(source) + R"(","timestamp":")" + timestamp
        + R"(","llm_message":{"content":[)" + blocks + "]}}";
}

class OpenHandsProviderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A conversation's path would be "", the folder the tests run in, which a test removes.
        ASSERT_TRUE(m_home.isValid()) << m_home.errorString().toStdString();
        installProviders();
    }
    void TearDown() override { Agent::installProviderRegistry({}); }

    // Creates the events folder as well, since write() does not make folders. Without a base state
    // no file is written, which is a different case from a state that lacks the working folder.
    QString conversation(const QString &id, const std::optional<QByteArray> &baseState = std::nullopt)
    {
        const QString folder = m_home.filePath(".openhands/conversations/" + id);
        EXPECT_TRUE(QDir().mkpath(folder + "/events"));
        if (baseState)
            write(folder + "/base_state.json", *baseState);
        return folder;
    }

    // ASSERT_TRUE leaves the function with a plain return, so this has to return void. It ends the
    // helper, not the test that called it.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::map<QString, Agent::Project> projects()
    {
        std::map<QString, Agent::Project> found;
        Agent::makeProvider(Agent::ProviderType::Openhands, m_home.path())->projects([&](Agent::Project project) {
            // emplace keeps the first project of an id and ignores a later one.
            found.emplace(project.id, std::move(project));
        });
        return found;
    }

    QTemporaryDir m_home;
};

TEST_F(OpenHandsProviderTest, EventsBecomeMessagesInFileNameOrder)
{
    const QString folder = conversation("c1", R"({"workspace":{"working_dir":"/srv/app"}})");
    // The second event is written before the first, so the order has to come from the file names.
    // The empty text block is skipped, otherwise "a" and "b" would be more than one blank line
    // apart.
    write(folder + "/events/event-00002.json", messageEvent("agent", R"({"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b"},{"type":"image"})"));
    write(folder + "/events/event-00001.json", messageEvent("user", R"({"type":"text","text":"hi"})"));
    write(folder + "/events/event-00003.json", messageEvent("environment", R"({"type":"text","text":"x"})"));
    write(folder + "/events/event-00004.json", R"({"kind":"ActionEvent","source":"agent"})");
    write(folder + "/events/event-00005.json", messageEvent("agent", R"({"type":"image"})"));
    // A timestamp that cannot be read costs the message its time, not its place in the list.
    write(folder + "/events/event-00006.json", messageEvent("user", R"({"type":"text","text":"later"})", "14 March"));
    // The suffix is matched with its case, so this file is not read as an event.
    write(folder + "/events/event-00007.JSON", messageEvent("user", R"({"type":"text","text":"upper"})"));
    write(folder + "/events/event-00008.json", "{not json");

    const auto messages = OpenHandsStore::messages(folder);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].id, "event-00001");
    EXPECT_EQ(messages[0].role, MessageRole::User);
    EXPECT_FALSE(messages[0].model);
    // A timestamp without a zone is read as local time. The fraction .250000 is a quarter of a
    // second, added separately because QTime here holds whole seconds.
    EXPECT_EQ(messages[0].timestamp,
              Date::fromDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 30, 5), Qt::LocalTime)).addingSeconds(0.25));
    EXPECT_EQ(messages[1].text(), "a\n\nb");
    EXPECT_EQ(messages[1].model, "openhands");
    EXPECT_EQ(messages[2].text(), "later");
    EXPECT_FALSE(messages[2].timestamp);

    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    const auto &project = found.at("/srv/app");
    const auto sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id(), "c1");
    EXPECT_EQ(sessions[0].lastMessage(), "later");
    const auto transcript = Agent::loadTranscript(sessions[0], project);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->at(0).id, "event-00001"); // kept, not renumbered

    // The session was listed before its folder went away. Loading it then succeeds with no
    // messages instead of failing.
    QDir(folder).removeRecursively();
    const auto deleted = Agent::loadTranscript(sessions[0], project);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->empty());
}

TEST_F(OpenHandsProviderTest, ConversationsGroupByWorkingFolderAsStored)
{
    const QByteArray event = messageEvent("user", R"({"type":"text","text":"hi"})");
    // The folder is taken as stored, so a and c share a project while the trailing slash sets b
    // apart. With no state file, a number as folder or no folder at all, d, e and f fall into the
    // common project OpenHands.
    for (const auto &[id, state] : std::vector<std::pair<QString, std::optional<QByteArray>>>{
             {"a", R"({"workspace":{"working_dir":"/srv/app"}})"},
             {"b", R"({"workspace":{"working_dir":"/srv/app/"}})"},
             {"c", R"({"workspace":{"working_dir":"/srv/app"}})"},
             {"d", std::nullopt},
             {"e", R"({"workspace":{"working_dir":7}})"},
             {"f", R"({"workspace":{}})"}})
        write(conversation(id, state) + "/events/1.json", event);
    // It has a working folder but no events, so /srv/other does not show up as a project.
    conversation("empty", R"({"workspace":{"working_dir":"/srv/other"}})");

    const auto found = projects();
    std::map<QString, size_t> sizes;
    for (const auto &[id, project] : found)
        sizes[id] = project.readerAs<OpenHandsProject>()->conversationFolders().size();
    EXPECT_EQ(sizes, (std::map<QString, size_t>{{"/srv/app", 2}, {"/srv/app/", 1}, {"OpenHands", 3}}));
}

} // namespace
} // namespace kestrune
