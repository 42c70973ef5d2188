/*
 * Checks how Antigravity's JSONL transcripts become messages, a model name, a workspace folder and
 * projects. The AntigravityChat tests pass text or transcript bytes straight in and touch no disk.
 * The fixture tests add a temporary home: one needs real folders there for links to point at, the
 * other writes conversations and follows them from provider to project, to session, to loaded
 * transcript. A provider can only be made while the registry is installed, so the fixture installs
 * it before each test and empties it afterwards.
 */
#include "providers/antigravity/antigravity_project_provider.h"

#include "model/provider_registry.h"
#include "providers/antigravity/antigravity_chat.h"
#include "providers/registry/providers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Builds one newline-terminated transcript line, so results can be joined with + into a
// transcript. Only backslash, quote and newline are escaped; other control characters in the
// content would make the JSON invalid.
QByteArray userStep(int index, const QString &content)
{
    QString escaped = content;
    // Backslashes go first: done later, this step would double the ones just added before quotes
    // and newlines.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'\n', QStringLiteral("\\n"));
    // The content is filled in last, so a "%20" inside it is not taken for a place marker by a
    // later arg().
    return QStringLiteral(R"({"step_index":%1,"type":"USER_INPUT","content":"%2","created_at":"2025-03-14T09:00:00Z"})")
               .arg(index)
               .arg(escaped)
               .toUtf8()
        + "\n";
}

TEST(AntigravityChat, RequestTextTakesTheRequestSectionOrDropsTagSections)
{
    struct Case {
        const char *content;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"<USER_REQUEST>\n fix it \n</USER_REQUEST>\n<ADDITIONAL_METADATA>x</ADDITIONAL_METADATA>", "fix it"},
        {"<ADDITIONAL_METADATA>x</ADDITIONAL_METADATA> plain words <EPHEMERAL_MESSAGE>y</EPHEMERAL_MESSAGE>",
         "plain words"},
        {"<ADDITIONAL_METADATA>x</ADDITIONAL_METADATA>\n", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AntigravityChat::requestText(c.content), c.expected) << c.content;
}

// The rule as patterns state it: the first request section, else the text without its tag sections, trimmed.
TEST(AntigravityChat, RequestTextFollowsTheSectionPatterns)
{
    const auto expected = [](const QString &content) -> std::optional<QString> {
        const QRegularExpression request(QStringLiteral("<USER_REQUEST>([\\s\\S]*?)</USER_REQUEST>"));
        // The closing tag need not carry the opening tag's name. In "</A> <A_B> x </C_D> é " the
        // part from <A_B> to </C_D> goes, and "</A>  é" is left after trimming. A nameless "</>"
        // closes nothing, so "<A>x</> y</B>z" gives "z".
        const QRegularExpression section(QStringLiteral("<[A-Z_]+>[\\s\\S]*?</[A-Z_]+>"));
        const QRegularExpressionMatch found = request.match(content);
        // remove() edits in place, hence the copy of the content. Text that is empty after
        // trimming counts as no request at all.
        const QString text = (found.hasMatch() ? found.captured(1) : QString(content).remove(section)).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    };
    for (const char *content : {"<A>x</B> y", "<A>x", "a <A>x</A> b <B>y</B> c", "<USER_REQUEST> only an opening",
                                "<USER_REQUEST>a</USER_REQUEST><USER_REQUEST>b</USER_REQUEST>", "<a>x</a> lower case",
                                "<A>x</> y</B>z", "<<A>>x</A>>", "</A> <A_B> x </C_D> é ", "<A>\n</A>", "<>x</>"}) {
        SCOPED_TRACE(content);
        EXPECT_EQ(AntigravityChat::requestText(content), expected(QString::fromUtf8(content)));
    }
}

TEST(AntigravityChat, PlannerStepsBecomeOneAssistantMessageLabelledWithTheModel)
{
    const QByteArray transcript =
        userStep(0, "<USER_REQUEST>hi</USER_REQUEST>\nModel Selection` from Alpha to Beta 2 (fast) and "
                    "Model Selection` from Beta 2 to Gamma (x)")
        + R"({"step_index":1,"type":"PLANNER_RESPONSE","thinking":" hmm ","content":"answer",)"
          R"("tool_calls":[{"name":"view","args":{"toolSummary":"\"Reading file\""}},{"args":{}}]})" "\n"
        + R"({"type":"PLANNER_RESPONSE","tool_calls":[{"name":"run"}]})" "\n"
        + R"({"step_index":3,"type":"PLANNER_RESPONSE"})" "\n"
        + R"({"step_index":4,"type":"CODE_ACTION","content":"x"})" "\n"
        + R"({"step_index":"5","type":"USER_INPUT","content":"wrong type"})" "\n";
    const auto messages = AntigravityChat::messages(transcript);
    // Steps 0 and 1 and the planner step without an index are left. A planner step with nothing to
    // show, a CODE_ACTION and a step whose index is a string give no message.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].id, "step-0");
    EXPECT_EQ(messages[0].role, MessageRole::User);
    EXPECT_FALSE(messages[0].model);
    // Thinking is trimmed and comes first, then the answer, then one arrow line per tool call. The
    // toolSummary value is itself a quoted JSON string and loses its inner quotes; a call with
    // neither summary nor name is shown as "tool".
    EXPECT_EQ(messages[1].text(), QStringLiteral("hmm\n\nanswer\n\n→ Reading file\n→ tool"));
    // Step 0 records two switches, and the target of the first one counts, without its bracketed
    // suffix: "Beta 2 (fast)" gives "Beta 2".
    EXPECT_EQ(messages[1].model, "Beta 2");
    EXPECT_EQ(messages[2].text(), QStringLiteral("→ run"));
    EXPECT_FALSE(messages[2].id.startsWith(u"step-")); // no index: a made-up id

    // A model switch recorded only after line 400 names no model.
    QByteArray late;
    for (int index = 0; index < 400; ++index)
        late += userStep(index, QStringLiteral("step %1").arg(index));
    late += userStep(400, "Model Selection` from A to B (x)");
    EXPECT_FALSE(AntigravityChat::modelName(late));
    EXPECT_EQ(AntigravityChat::modelName(late.mid(late.indexOf('\n') + 1)), "B");
}

class AntigravityProviderTest : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }

    // Returns the path of the written transcript; the file is closed, and so flushed, on return.
    // EXPECT is used because gtest's ASSERT macros only work in functions that return void.
    QString writeConversation(const QString &id, const QByteArray &transcript)
    {
        const QString logs = m_home.filePath(".gemini/antigravity/brain/" + id + "/.system_generated/logs");
        EXPECT_TRUE(QDir().mkpath(logs));
        QFile file(logs + "/transcript.jsonl");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(transcript);
        return file.fileName();
    }

    std::vector<Agent::Project> projects()
    {
        std::vector<Agent::Project> found;
        // The callback fills a local by reference, so the provider has to call it before
        // projects() returns. The sort afterwards frees the tests from the order of delivery.
        Agent::makeProvider(Agent::ProviderType::Antigravity, m_home.path())->projects([&](Agent::Project project) {
            found.push_back(std::move(project));
        });
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        return found;
    }

    QTemporaryDir m_home;
};

TEST_F(AntigravityProviderTest, WorkspaceIsTheDeclaredFolderElseTheShortestLinkedOne)
{
    const QString project = m_home.filePath("my project");
    ASSERT_TRUE(QDir().mkpath(project + "/src"));
    const QString escaped = QString(project).replace(u' ', QStringLiteral("%20"));
    struct Case {
        const char *name;
        QString content;
        std::optional<QString> expected;
    };
    // In the linked case "/src" and the project folder exist, but "main.rs" was never created. Of
    // the two existing folders the project's path is shorter, so it wins although it is linked
    // last; the ")" after it is not part of the link.
    const Case cases[] = {
        {"declared, even when missing", "Active workspace(s):\n\n  - /nowhere/ws  \n", "/nowhere/ws"},
        {"capital W declares nothing", "Workspace(s):\n- /nowhere/ws\n", std::nullopt},
        {"path on the marker's line", "workspace(s): /nowhere/ws\n", std::nullopt},
        {"list not led by a bullet", "workspace(s):\nsee below\n- /nowhere/ws\n", std::nullopt},
        {"shortest existing linked folder, escapes decoded",
         "[a](file://" + escaped + "/src) and file://" + escaped + "/src/main.rs and file://" + escaped + ")",
         project},
        {"links to files only", "file://" + escaped + "/src/main.rs", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AntigravityChat::workspaceFolder(userStep(0, c.content)), c.expected);
    }
}

TEST_F(AntigravityProviderTest, ConversationsOfOneWorkspaceFormOneProject)
{
    // c1 and c2 declare the same folder and share a project, whose id and path are both that
    // folder. c3 declares none and yields no project, so one is found for three conversations.
    writeConversation("c1", userStep(0, "workspace(s):\n- /srv/app\n<USER_REQUEST>first</USER_REQUEST>")
                                + userStep(1, "<USER_REQUEST>/compact</USER_REQUEST>"));
    writeConversation("c2", userStep(0, "workspace(s):\n- /srv/app\n<USER_REQUEST>second</USER_REQUEST>"));
    writeConversation("c3", userStep(0, "no workspace here"));
    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "/srv/app");
    EXPECT_EQ(found[0].path, "/srv/app");
    auto sessions = found[0].loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    // Sorted by id so that index 0 is c1 and index 1 is c2 in the checks below.
    std::sort(sessions.begin(), sessions.end(), [](const auto &a, const auto &b) { return a.id() < b.id(); });
    EXPECT_EQ(sessions[0].id(), "c1");
    EXPECT_EQ(sessions[0].lastMessage(), "first"); // the command is no preview
    const auto transcript = Agent::loadTranscript(sessions[1], found[0]);
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->size(), 1u);
    EXPECT_EQ(transcript->at(0).id, "step-0"); // kept, not renumbered

    // The session object outlives its file. Loading reads the disk again and reports the missing
    // file as an error, not as an empty transcript.
    QFile::remove(sessions[1].filePath());
    EXPECT_EQ(Agent::loadTranscript(sessions[1], found[0]).error().code, ReadError::Code::NotFound);
}

} // namespace
} // namespace kestrune
