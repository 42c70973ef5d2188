/*
 * Checks how Continue and PearAI chats are read from a temporary home: sessions.json is the index
 * that names sessions and groups them into projects, and a <id>.json beside it holds one chat. The
 * tests write these documents, ask a newly made provider for its projects, then load sessions and
 * transcripts from those projects. The message decoder is also called directly on raw bytes, to
 * separate unusable JSON from JSON of an unexpected shape. Providers must be installed in the
 * registry before the first project is asked for, which the fixture does for each test.
 */
#include "providers/continue/continue_style_provider.h"

#include "model/provider_registry.h"
#include "providers/continue/continue_sessions.h"
#include "providers/registry/providers.h"
#include "providers/session_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using Agent::ProviderType;

class ContinueStyleProviderTest : public testing::Test {
protected:
    // The registry is reached through free functions and outlives the fixture, so it is filled
    // before each test and replaced by an empty one afterwards; otherwise one test's providers
    // would still be there for the next.
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }

    QString sessions(ProviderType kind) const
    {
        return m_home.filePath(kind == ProviderType::Pearai ? ".pearai/sessions" : ".continue/sessions");
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        // The folder is all that stands before the last slash, so a test can name a document in a
        // folder that does not exist yet. A failed ASSERT leaves only this helper, not the calling
        // test. WriteOnly truncates, which lets a test replace a document by writing it again, and
        // the bytes reach the disk when the QFile closes at the end of the scope.
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::map<QString, Agent::Project> projects(ProviderType kind)
    {
        std::map<QString, Agent::Project> found;
        // A new provider is made at each call, so the result reflects what is on disk now.
        // Collecting into a map loses the order in which projects are reported, but a second
        // project with the same id fails the test instead of vanishing.
        Agent::makeProvider(kind, m_home.path())->projects([&](Agent::Project project) {
            EXPECT_TRUE(found.emplace(project.id, project).second) << "two projects " << project.id.toStdString();
        });
        return found;
    }

    static QStringList idsOf(const std::vector<Agent::Session> &sessions)
    {
        QStringList ids;
        for (const auto &session : sessions)
            ids << session.id();
        return ids;
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty home,
    // which is deleted with the object.
    QTemporaryDir m_home;
};

TEST_F(ContinueStyleProviderTest, IndexGroupsSessionsByWorkspaceForBothAgents)
{
    // Nine entries: s1 to s4 share a workspace, s5 has no workspace key and s6 has an empty one.
    // The other three have no id, an id with a path in it and an empty id; they must not show up
    // in any project.
    const QByteArray index =
        R"([{"sessionId":"s1","title":"first","dateCreated":"1712345678901","workspaceDirectory":"/srv/a"},)"
        R"({"sessionId":"s2","title":"iso","dateCreated":"2024-04-05T19:34:38Z","workspaceDirectory":"/srv/a"},)"
        R"({"sessionId":"s3","dateCreated":" 1712345678901","workspaceDirectory":"/srv/a"},)"
        R"({"sessionId":"s4","dateCreated":"1712345678901","workspaceDirectory":"/srv/a"},)"
        R"({"sessionId":"s5","dateCreated":"1000"},)"
        R"({"title":"no id","workspaceDirectory":"/srv/a"},{"sessionId":"../escape","workspaceDirectory":"/srv/a"},)"
        R"({"sessionId":"","workspaceDirectory":"/srv/a"},{"sessionId":"s6","workspaceDirectory":""}])";
    for (const auto kind : {ProviderType::ContinueDev, ProviderType::Pearai}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        write(sessions(kind) + "/sessions.json", index);
        // The ISO text in the index is not a count of milliseconds, so it gives s2 no date.
        // Without this document s2 would fall back to the distant past, as s3 does.
        write(sessions(kind) + "/s2.json", "{}"); // dated by its modification: now, the newest

        const QString prefix = rawValue(kind) + ':';
        const QString fallback = kind == ProviderType::Pearai ? "PearAI" : "Continue";
        const auto found = projects(kind);
        // One project for /srv/a, one for the missing workspace and one for the empty workspace.
        // The last two stay apart: a missing key takes the agent's display name as its path, while
        // an empty string is kept as it is, leaving an id that is just the prefix.
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found.at(prefix + fallback).path, fallback);
        EXPECT_EQ(found.at(prefix).path, "");
        const auto &project = found.at(prefix + "/srv/a");
        EXPECT_EQ(project.path, "/srv/a");

        const auto listed = project.loadSessions();
        // s3's date has white space around it and its document is missing: the distant past, listed last.
        EXPECT_EQ(idsOf(listed), (QStringList{"s2", "s1", "s4", "s3"}));
        // Creation times are milliseconds written as text: "1712345678901" becomes 1712345678.901
        // seconds. s4 has the same time as s1 and follows it, as in the index.
        EXPECT_EQ(listed[1].lastModified(), Date(1712345678.901));
        EXPECT_EQ(listed[1].lastMessage(), "first");
        EXPECT_EQ(listed[1].filePath(), sessions(kind) + "/s1.json");
        EXPECT_EQ(listed[1].providerType(), kind);
        EXPECT_EQ(listed[1].projectId(), project.id);
        EXPECT_EQ(listed[3].lastModified(), Date::distantPast());
        EXPECT_GT(listed[0].lastModified(), Date(1712345678.901));
    }

    // One creation time written as a number spoils the whole index.
    write(sessions(ProviderType::ContinueDev) + "/sessions.json",
          R"([{"sessionId":"s1"},{"sessionId":"s2","dateCreated":1712345678901}])");
    // The number stands in s2, yet s1, which is well formed, is lost too: the index is decoded as
    // a whole or not at all.
    EXPECT_TRUE(projects(ProviderType::ContinueDev).empty());
}

TEST_F(ContinueStyleProviderTest, IdsLongerThanAFileNameAreLeftOutAndTitlesCut)
{
    // An id becomes a file name once ".json" is added. 250 + 5 = 255 bytes just fits the usual
    // limit of 255 for one name, while 256 is over it even before the suffix.
    const QByteArray longId(256, 'a');
    const QByteArray fitting(250, 'b');
    const QByteArray longTitle(1 << 20, 't');
    write(sessions(ProviderType::ContinueDev) + "/sessions.json",
          R"([{"sessionId":")" + longId + R"(","workspaceDirectory":"/srv/a"},)"
          R"({"sessionId":")" + fitting + R"(","title":")" + longTitle + R"(","workspaceDirectory":"/srv/a"}])");
    const auto found = projects(ProviderType::ContinueDev);
    ASSERT_EQ(found.size(), 1u);
    const auto listed = found.at("continue:/srv/a").loadSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), QString::fromLatin1(fitting));
    // The title of 1,048,576 characters comes back one character longer than the limit, so code
    // that relies on kIndexTitleLimit must allow for that one.
    EXPECT_EQ(listed[0].lastMessage().value_or(QString()).size(), SessionFiles::kIndexTitleLimit + 1);
}

TEST_F(ContinueStyleProviderTest, AFileUrlWorkspaceIsThePathItNames)
{
    // s1 and s2 name the same folder, once as a plain path and once as a file URL, and must land
    // in one project. Percent escapes are decoded, so my%20app gives the id and path "my app".
    write(sessions(ProviderType::ContinueDev) + "/sessions.json",
          R"([{"sessionId":"s1","workspaceDirectory":"/srv/a"},{"sessionId":"s2","workspaceDirectory":"file:///srv/a"},)"
          R"({"sessionId":"s3","workspaceDirectory":"file:///srv/my%20app"}])");
    const auto found = projects(ProviderType::ContinueDev);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at("continue:/srv/a").path, "/srv/a");
    EXPECT_EQ(found.at("continue:/srv/a").loadSessions().size(), 2u);
    EXPECT_EQ(found.at("continue:/srv/my app").path, "/srv/my app");
}

TEST_F(ContinueStyleProviderTest, DocumentGivesTheTextOfUserAndAssistantMessages)
{
    // Ten entries, of which three become messages. Text parts are joined by a line break and the
    // image between them is skipped. Dropped are the system role, contents that are an object or a
    // number, a part whose text is a number, the empty string, the message without a role and the
    // entry without a message. Text of blanks only is not empty, so it stays.
    const QByteArray document = R"({"sessionId":"s1","history":[
        {"message":{"role":"user","content":[{"type":"text","text":"A"},{"type":"imageUrl","imageUrl":{}},
                                              {"type":"text","text":"B"}]}},
        {"message":{"role":"assistant","content":"answer"},"contextItems":[]},
        {"message":{"role":"system","content":"rules"}},
        {"message":{"role":"assistant","content":{"text":"object"}}},
        {"message":{"role":"assistant","content":7}},
        {"message":{"role":"user","content":[{"type":"text","text":5}]}},
        {"message":{"role":"user","content":""}},
        {"message":{"content":"no role"}},
        {"editorState":{}},
        {"message":{"role":"user","content":"   "}}
    ]})";
    const auto messages = *ContinueSessions::messages(document, QStringLiteral("pearai"));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text(), "A\nB");
    EXPECT_FALSE(messages[0].model);
    EXPECT_EQ(messages[1].text(), "answer");
    EXPECT_EQ(messages[1].model, "pearai");
    EXPECT_EQ(messages[2].text(), "   ");
    for (const auto &message : messages)
        EXPECT_FALSE(message.timestamp);

    // All of these are valid JSON with a wrong type or a missing history. They give a successful,
    // empty list, unlike the truncated document further down, which gives an error.
    for (const QByteArray &broken : {QByteArray(R"([{"history":[]}])"), QByteArray(R"({"sessionId":"s"})"),
                                    QByteArray(R"({"history":{}})"), QByteArray(R"({"history":[{"message":"hi"}]})"),
                                    QByteArray(R"({"history":[{"message":{"role":1,"content":"a"}}]})")}) {
        SCOPED_TRACE(broken.toStdString());
        EXPECT_TRUE(ContinueSessions::messages(broken, QStringLiteral("continue"))->empty());
    }
    EXPECT_FALSE(ContinueSessions::messages(document.left(document.size() / 2), QStringLiteral("continue")));

    // Through the provider and the transcript loader: the same ids at every load, a read error once deleted.
    write(sessions(ProviderType::Pearai) + "/sessions.json", R"([{"sessionId":"s1","dateCreated":"1"}])");
    write(sessions(ProviderType::Pearai) + "/s1.json", document);
    const auto found = projects(ProviderType::Pearai);
    const auto &project = found.at("pearai:PearAI");
    const auto session = project.loadSessions().at(0);
    // Ids are the agent's name and the position among the kept messages, so "pearai#1" is the
    // second one. They depend on nothing but the document, hence the second pass must match the
    // first.
    for (int pass = 0; pass < 2; ++pass) {
        const auto transcript = Agent::loadTranscript(session, project);
        ASSERT_TRUE(transcript);
        ASSERT_EQ(transcript->size(), 3u);
        EXPECT_EQ(transcript->at(1).id, "pearai#1");
        EXPECT_EQ(transcript->at(1).model, "pearai");
    }
    // Cut short while written: a failure that says so, not an empty chat.
    write(session.filePath(), document.left(document.size() / 2));
    // The session was listed before the document was damaged. The error still shows up because the
    // transcript is read from the file at each load.
    EXPECT_EQ(Agent::loadTranscript(session, project).error(), ReadError::notJson(session.filePath()));
    QFile::remove(session.filePath());
    EXPECT_EQ(Agent::loadTranscript(session, project).error().code, ReadError::Code::NotFound);
}

} // namespace
} // namespace kestrune
