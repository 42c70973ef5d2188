/*
 * Checks that Kiro chat files are found in both the Linux and the macOS storage folders and become
 * sessions of one project. The fixture installs the provider registry, writes chat files under a
 * temporary home and asks the registry for a Kiro provider. Sessions then come from the project,
 * and transcripts from Agent::loadTranscript. One test calls KiroChat directly for the rules that
 * cut a prompt.
 */
#include "providers/kiro/kiro_project_provider.h"

#include "model/provider_registry.h"
#include "providers/kiro/kiro_chat.h"
#include "providers/registry/providers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The registry is shared state outside the fixture, so it is filled before each test and emptied
// afterwards. The temporary home belongs to the fixture object, which googletest creates anew for
// each test.
class KiroProviderTest : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }

    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_home.filePath(relative);
        // Opening a file for writing does not create its folder, so the path up to the last slash
        // is made first.
        EXPECT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::vector<Agent::Project> projects()
    {
        std::vector<Agent::Project> found;
        Agent::makeProvider(Agent::ProviderType::Kiro, m_home.path())->projects([&](Agent::Project project) {
            found.push_back(std::move(project));
        });
        return found;
    }

    QTemporaryDir m_home;
};

TEST(KiroChat, PromptTextCutsTheContextAndKeepsAWholePromptUncopied)
{
    struct Case {
        const char *content;
        std::optional<QString> prompt;
    };
    // A context block is cut from the end of a prompt. Content that is nothing but context, or
    // that starts with the identity heading, is no prompt.
    const Case cases[] = {
        {"fix the build\n<EnvironmentContext>os</EnvironmentContext>", QStringLiteral("fix the build")},
        {"  spaced  ", QStringLiteral("spaced")},
        {"<EnvironmentContext>os</EnvironmentContext>", std::nullopt},
        {"# Identity\nYou are", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(KiroChat::promptText(QString::fromUtf8(c.content)), c.prompt);
    }
    const QString whole(1 << 16, u'x');
    EXPECT_TRUE(KiroChat::promptText(whole)->isSharedWith(whole));
}

TEST_F(KiroProviderTest, ChatsOfEveryWorkspaceAreOneProject)
{
    const QString linuxStore = ".config/Kiro/User/globalStorage/kiro.kiroagent/";
    const QString macStore = "Library/Application Support/Kiro/User/globalStorage/kiro.kiroagent/";
    // Neither file gives a project: the suffix is matched with its case, and a chat has to lie in
    // a workspace folder, not directly in the store.
    write(linuxStore + "ws1/upper.CHAT", "{}");
    write(linuxStore + "loose.chat", "{}");
    EXPECT_TRUE(projects().empty());

    // The end time 9000 wins over the start time and gives 9 seconds. The identity prompt is left
    // out together with the stock reply to it, but the same reply after a real prompt stays.
    write(linuxStore + "ws1/a.chat",
          R"({"executionId":"exec-a","metadata":{"modelId":"m-1","startTime":1000,"endTime":9000},"chat":[
              {"role":"human","content":"# Identity\nYou are Kiro"},
              {"role":"bot","content":"I will follow these instructions."},
              {"role":"human","content":"first prompt"},
              {"role":"bot","content":"I will follow these instructions.\n"},
              {"role":"human","content":"newest prompt\n<EnvironmentContext>cwd</EnvironmentContext>"},
              {"role":"system","content":"x"},{"role":"bot"}]})");
    // Without an executionId the session takes its id from the file name, and without an end time
    // its date is the start time.
    write(macStore + "ws2/b.chat", R"({"metadata":{"startTime":5000},"chat":[{"role":"human","content":"hello"},
              {"role":"bot","content":" hi "}]})");
    // This chat and the next hold no real prompt, so neither becomes a session.
    write(macStore + "ws2/c.chat", R"({"chat":[{"role":"human","content":"# Identity only"},
              {"role":"human","content":"<EnvironmentContext>x</EnvironmentContext>"}]})");
    write(macStore + "ws2/d.chat", R"({"chat":[{"role":"human","content":["wrong type"]}]})");

    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "kiro");
    EXPECT_EQ(found[0].path, "Kiro");
    const auto sessions = found[0].loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id(), "exec-a");
    EXPECT_EQ(sessions[0].lastMessage(), "newest prompt");
    EXPECT_EQ(sessions[0].lastModified(), Date(9.0));
    EXPECT_EQ(sessions[1].id(), "b");
    EXPECT_EQ(sessions[1].lastModified(), Date(5.0));

    const auto transcript = Agent::loadTranscript(sessions[0], found[0]);
    ASSERT_TRUE(transcript);
    QStringList texts;
    for (const auto &message : transcript.value())
        texts << message.text();
    EXPECT_EQ(texts, (QStringList{"first prompt", "I will follow these instructions.", "newest prompt"}));
    EXPECT_EQ(transcript->at(1).model, "m-1");
    // The chat lines have no times of their own, so the message gets the session's date. Its id is
    // built from the provider and its position.
    EXPECT_EQ(transcript->at(0).timestamp, Date(9.0));
    EXPECT_EQ(transcript->at(0).id, "kiro#0");

    const auto plain = Agent::loadTranscript(sessions[1], found[0]);
    ASSERT_TRUE(plain);
    // With no modelId in the metadata the provider's name stands in for the model.
    EXPECT_EQ(plain->at(1).model, "kiro");
    EXPECT_EQ(plain->at(1).text(), "hi");
}

} // namespace
} // namespace kestrune
