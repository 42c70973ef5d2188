/*
 * Checks how Copilot chats are read from the workspace storage folders of VS Code, using documents
 * written to a temporary home. Each storage folder may hold a workspace.json naming the project
 * folder, and a chatSessions folder with one JSON document per chat. The provider turns these into
 * projects, loadSessions gives a summary of each chat, and the transcript loader reads the
 * messages. CopilotChat is also called directly, to check decoding and to count how often
 * summaries are decoded; that count is shared by the whole process, so only differences in it mean
 * anything.
 */
#include "providers/copilot/copilot_project_provider.h"

#include "model/provider_registry.h"
#include "providers/copilot/copilot_chat.h"
#include "providers/registry/providers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

class CopilotProviderTest : public testing::Test {
protected:
    // The registry must be filled before makeProvider is used, and is emptied again so that
    // nothing carries over into the next test.
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }

    // A workspace storage folder under the Linux root, or the macOS one of a copied Mac home.
    QString workspace(const QString &name, bool mac = false) const
    {
        // Both roots lie under the same temporary home, so one provider can find chats in either
        // layout during a single run.
        return m_home.filePath((mac ? "Library/Application Support/Code/User/workspaceStorage/"
                                    : ".config/Code/User/workspaceStorage/") + name);
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        // A failed ASSERT returns from this helper only. Writing to an existing path replaces its
        // contents, which the tests use to change or damage a document after it has been listed.
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::map<QString, Agent::Project> projects()
    {
        std::map<QString, Agent::Project> found;
        // The provider is made anew at each call, so whatever is remembered between two calls
        // lives outside the provider object.
        Agent::makeProvider(Agent::ProviderType::Copilot, m_home.path())->projects([&](Agent::Project project) {
            EXPECT_TRUE(found.emplace(project.id, project).second) << "two projects " << project.id.toStdString();
        });
        return found;
    }

    QTemporaryDir m_home;
};

constexpr const char *kFolderA = R"({"folder":"file:///srv/my%20app"})";

TEST_F(CopilotProviderTest, WorkspacesOfOneFolderMergeAndSessionsTakeTheirSummary)
{
    // w1 and w2 name the same folder from different roots, so their sessions must end up in one
    // project, /srv/my app. Of the documents in w1, the one without requests, the one with a
    // number as its id and the one not ending in .json are left out.
    write(workspace("w1") + "/workspace.json", kFolderA);
    write(workspace("w1") + "/chatSessions/titled.json",
          R"({"sessionId":"s-titled","customTitle":"Custom","creationDate":1000,"lastMessageDate":5000,)"
          R"("requests":[{"message":{"text":"first"}},{"message":{"text":"last"}}]})");
    write(workspace("w1") + "/chatSessions/untitled.json",
          R"({"customTitle":"","creationDate":3000,"requests":[{"message":{"text":"first"}},{"message":{"text":"last"}}]})");
    write(workspace("w1") + "/chatSessions/empty.json", R"({"sessionId":"e","requests":[]})");
    write(workspace("w1") + "/chatSessions/broken.json", R"({"sessionId":5,"requests":[{}]})");
    write(workspace("w1") + "/chatSessions/notes.txt", R"({"requests":[{}]})");
    write(workspace("w2", true) + "/workspace.json", kFolderA);
    write(workspace("w2", true) + "/chatSessions/undated.json", R"({"requests":[{}]})");
    // A remote folder is no local path, so this chat joins the one from the storage folder without
    // a workspace.json under the project named "Copilot".
    write(workspace("remote") + "/workspace.json", R"({"folder":"vscode-remote://ssh-remote+box/srv/a"})");
    write(workspace("remote") + "/chatSessions/r.json", R"({"requests":[{}]})");
    write(workspace("nofolder") + "/chatSessions/n.json", R"({"sessionId":"../x","requests":[{}]})");
    // The folder is known, but its one chat has no requests, so no project may appear for /srv/b.
    write(workspace("onlyempty") + "/workspace.json", R"({"folder":"file:///srv/b"})");
    write(workspace("onlyempty") + "/chatSessions/e.json", R"({"requests":[]})");

    const auto found = projects();
    ASSERT_EQ(found.size(), 2u);
    const auto unlabelled = found.at("Copilot").loadSessions();
    // Both chats are dated by files written moments apart, so their order is not fixed and the id
    // is looked for in either place.
    ASSERT_EQ(unlabelled.size(), 2u);
    // An id that is no file name is replaced by the document's name.
    EXPECT_TRUE(unlabelled[0].id() == "n" || unlabelled[1].id() == "n");
    const auto &project = found.at("/srv/my app");
    EXPECT_EQ(project.path, "/srv/my app");

    const auto sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), 3u);
    // The undated document is dated by its file: written just now, so the newest.
    EXPECT_EQ(sessions[0].id(), "undated");
    EXPECT_GT(sessions[0].lastModified(), Date(5));
    // The date of the last message wins over the creation date: 5000 milliseconds become Date(5),
    // not Date(1). A custom title likewise wins over the text of the requests.
    EXPECT_EQ(sessions[1].id(), "s-titled");
    EXPECT_EQ(sessions[1].lastMessage(), "Custom");
    EXPECT_EQ(sessions[1].lastModified(), Date(5));
    // Without a sessionId the document's name is the id. The empty custom title counts as none, so
    // the last request's text is shown, and without a lastMessageDate the creation date of 3000
    // milliseconds gives Date(3).
    EXPECT_EQ(sessions[2].id(), "untitled");
    EXPECT_EQ(sessions[2].lastMessage(), "last");
    EXPECT_EQ(sessions[2].lastModified(), Date(3));
    EXPECT_EQ(sessions[2].filePath(), workspace("w1") + "/chatSessions/untitled.json");
    EXPECT_EQ(sessions[2].providerType(), Agent::ProviderType::Copilot);
}

TEST_F(CopilotProviderTest, UnchangedDocumentsAreNotDecodedAgain)
{
    const QString path = workspace("w") + "/chatSessions/s.json";
    write(path, R"({"sessionId":"s","requests":[{"message":{"text":"one"}}]})");
    // Other tests in the same process raise the counter too, so the starting value is kept and
    // subtracted.
    const qint64 before = CopilotChat::summaryDecodeCount();
    const auto found = projects();
    const auto &project = found.at("Copilot");
    EXPECT_EQ(project.loadSessions().at(0).lastMessage(), "one");
    (void)projects();
    // Listing projects, loading the sessions and listing again with a new provider cost one decode
    // in total, so the summary is kept beyond the life of a provider.
    EXPECT_EQ(CopilotChat::summaryDecodeCount() - before, 1);

    write(path, R"({"sessionId":"s","requests":[{"message":{"text":"one"}},{"message":{"text":"two"}}]})");
    // The project was obtained before the rewrite, yet it shows the new text: loadSessions notices
    // the changed document and decodes it once more, bringing the difference to 2.
    EXPECT_EQ(project.loadSessions().at(0).lastMessage(), "two");
    EXPECT_EQ(CopilotChat::summaryDecodeCount() - before, 2);
}

TEST_F(CopilotProviderTest, RequestsBecomePromptAndReplyAtTheRequestsTime)
{
    // Four requests give four messages, but not one each: the first gives a prompt and a reply,
    // the second only a reply because its prompt is empty, the third only a prompt and the last
    // nothing.
    const QByteArray document = R"({"requests":[
        {"message":{"text":"Q1"},"timestamp":2000,
         "response":[{"value":"A"},{"kind":"toolInvocation"},{"value":"B"},{"value":{"nested":1}},"text"]},
        {"message":{"text":""},"response":[{"value":"only reply"}]},
        {"message":{"text":"unanswered"}},
        {"response":[]}
    ]})";
    const auto file = CopilotChat::decode(document);
    ASSERT_TRUE(file);
    const auto messages = CopilotChat::messages(*file);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].text(), "Q1");
    EXPECT_EQ(messages[0].role, MessageRole::User);
    EXPECT_FALSE(messages[0].model);
    EXPECT_EQ(messages[0].timestamp, Date(2));
    // Reply parts are joined with nothing between them. Only parts whose value is a string count,
    // so the tool part, the nested object and the bare string are skipped.
    EXPECT_EQ(messages[1].text(), "AB");
    EXPECT_EQ(messages[1].model, "copilot");
    EXPECT_EQ(messages[1].timestamp, Date(2));
    EXPECT_EQ(messages[2].text(), "only reply");
    EXPECT_EQ(messages[2].role, MessageRole::Assistant);
    // The second request has no timestamp, and its reply does not borrow the one of the request
    // before it.
    EXPECT_FALSE(messages[2].timestamp);
    EXPECT_EQ(messages[3].text(), "unanswered");
    // Missing fields are accepted, as in the document above, but a field of the wrong type or a
    // top level that is not an object makes the whole decode fail.
    for (const QByteArray &broken : {QByteArray(R"({"requests":[{"timestamp":"2000"}]})"),
                                    QByteArray(R"({"requests":[{"message":"hi"}]})"),
                                    QByteArray(R"({"creationDate":"1"})"), QByteArray("[]")}) {
        SCOPED_TRACE(broken.toStdString());
        EXPECT_FALSE(CopilotChat::decode(broken));
    }

    // Through the transcript loader: the same ids at every load; an undecodable document and a deleted one
    // are read errors that say so.
    const QString path = workspace("w") + "/chatSessions/s.json";
    write(path, document);
    const auto found = projects();
    const auto &project = found.at("Copilot");
    const auto session = project.loadSessions().at(0);
    for (int pass = 0; pass < 2; ++pass) {
        const auto transcript = Agent::loadTranscript(session, project);
        ASSERT_TRUE(transcript);
        ASSERT_EQ(transcript->size(), 4u);
        // The number counts messages, not requests: "unanswered" comes from the third request but
        // is the fourth message, hence 3.
        EXPECT_EQ(transcript->at(3).id, "copilot#3");
    }
    write(path, R"({"requests":5})");
    // The text is valid JSON with the wrong type for requests, so the error is about an unknown
    // form. The session listed earlier is still used, which shows that loading goes back to the
    // file.
    EXPECT_EQ(Agent::loadTranscript(session, project).error(), ReadError::unknownForm(path));
    QFile::remove(path);
    EXPECT_EQ(Agent::loadTranscript(session, project).error().code, ReadError::Code::NotFound);
}

} // namespace
} // namespace kestrune
