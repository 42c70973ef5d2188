/*
 * Checks the session info sheet against transcripts written into a temporary folder. The fixture
 * writes the records, makes a session that points at the file and builds a sheet on both. Rows
 * known from the session itself are there as soon as the sheet exists. The counted figures and the
 * chart come later, so each test pumps the event loop until isLoaded() before it compares them. A
 * recording workspace notes which path the sheet asks the desktop to show.
 */
#include "app/session_info_sheet.h"

#include "app/usage_chart_view.h"
#include "platform/workspace.h"
#include "providers/claude/claude_project_provider.h"
#include "providers/registry/providers.h"
#include "stats/session_info_rows.h"
#include "../event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Both showItem and openFolder append to the same list, so a test sees which path was asked for
// but not which of the two calls asked.
class RecordingWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl &) override { return true; }
    bool showItem(const QString &path) override
    {
        shown << path;
        return true;
    }
    bool openFolder(const QString &path) override
    {
        shown << path;
        return true;
    }
    void beep() override {}

    QStringList shown;
};

// Joins one transcript record by plain concatenation: nothing is escaped, so message has to be
// valid JSON and the other arguments free of quotes. The cwd stays the placeholder @CWD@ until
// write() puts the temporary folder's path there.
QByteArray line(const char *type, const char *uuid, const char *time, const QByteArray &message)
{
    return QByteArray(R"({"type":")") + type + R"(","uuid":")" + uuid + R"(","cwd":"@CWD@","timestamp":")" + time
        + R"(","message":)" + message + "}\n";
}

class SessionInfoSheetTest : public ::testing::Test {
protected:
    void SetUp() override { installProviders(); }

    // Creates the parent folders first, because QFile does not. The file closes when the local
    // QFile goes out of scope, so the bytes are on disk before a sheet gets the returned path.
    QString write(const QString &relative, QByteArray bytes)
    {
        const QString path = m_folder.filePath(relative);
        bytes.replace("@CWD@", m_folder.path().toUtf8());
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The id is the file name without its last suffix: projects/-work/s1.jsonl gives "s1", the
    // value expected in the Chat ID row.
    Agent::Session session(const QString &path) const
    {
        return Agent::Session(std::nullopt, QFileInfo(path).completeBaseName(), path, QStringLiteral("-work"), Date(1),
                              Agent::ProviderType::Claude);
    }

    // Has to be declared before m_project, whose initialiser calls filePath() on it: members are
    // initialised in the order of their declaration.
    QTemporaryDir m_folder;
    // Its path, /work/app, differs on purpose from the cwd in the records, so the test of
    // revealProject() can tell which of the two was used.
    const Agent::Project m_project = makeClaudeProject(QStringLiteral("-work"), QStringLiteral("/work/app"),
                                                       m_folder.filePath(QStringLiteral("projects/-work")), {}, true);
};

TEST_F(SessionInfoSheetTest, IdentityAtOnceFiguresWhenRead)
{
    const QByteArray usage = R"("usage":{"input_tokens":1000,"output_tokens":200})";
    // One user line and two assistant lines that share the id msg_1 and repeat the same usage:
    // three messages, but one response to count.
    const QString path = write(
        QStringLiteral("projects/-work/s1.jsonl"),
        line("user", "u1", "2026-03-02T09:00:00Z", R"({"role":"user","content":"hello"})")
            + line("assistant", "a1", "2026-03-02T09:30:00Z",
                   R"({"id":"msg_1","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"hi"}],)" + usage + "}")
            + line("assistant", "a2", "2026-03-02T10:30:00Z",
                   R"({"id":"msg_1","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"more"}],)" + usage + "}"));
    // The sub-agent's transcript lies in a folder named after the session's id, beside the
    // session's own file.
    write(QStringLiteral("projects/-work/s1/subagents/agent-x.jsonl"),
          line("assistant", "b1", "2026-03-02T09:40:00Z",
               R"({"id":"msg_sub","role":"assistant","model":"claude-sonnet-4-5","content":"done",)" + usage + "}"));
    auto workspace = std::make_shared<RecordingWorkspace>();
    SessionInfoSheet sheet(session(path), m_project, nullptr, workspace);
    EXPECT_EQ(sheet.value(QStringLiteral("Chat ID")), QStringLiteral("s1"));
    EXPECT_EQ(sheet.value(QStringLiteral("Agent")), QStringLiteral("Claude Code"));
    EXPECT_EQ(sheet.value(QStringLiteral("File")), path);
    EXPECT_TRUE(sheet.hasRow(QStringLiteral("Size")));
    // The event loop has not run since the sheet was built, so the figure has no value yet, which
    // differs from a zero.
    EXPECT_EQ(sheet.value(SessionInfo::kMessages), std::nullopt) << "still reading";

    ASSERT_TRUE(testing::pumpUntil([&] { return sheet.isLoaded(); }, 10000));
    EXPECT_EQ(sheet.value(SessionInfo::kMessages), QStringLiteral("3 (you 1, assistant 2)"));
    // Adding up both lines of msg_1 would give in 2.0K, out 400. The sub-agent's tokens are left
    // out here too and have their own row.
    EXPECT_EQ(sheet.value(SessionInfo::kTokens), QStringLiteral("in 1.0K, out 200")) << "one response, once";
    // From 09:00 to 10:30 is 90 minutes.
    EXPECT_EQ(sheet.value(SessionInfo::kSpan), QStringLiteral("1.5 h"));
    EXPECT_EQ(sheet.value(SessionInfo::kSubagents),
              QStringLiteral("1 transcript · in 1.0K, out 200 · ≈ $0.01"));
    EXPECT_EQ(sheet.chart().series().points.size(), 1u);

    sheet.revealProject();
    // The temporary folder is what write() put in place of @CWD@; the project's own path would
    // have been /work/app.
    EXPECT_EQ(workspace->shown, QStringList({m_folder.path()})) << "the folder the transcript recorded";
}

TEST_F(SessionInfoSheetTest, AMissingFileHasNoSizeAndEmptyFigures)
{
    auto workspace = std::make_shared<RecordingWorkspace>();
    SessionInfoSheet sheet(session(m_folder.filePath(QStringLiteral("projects/-work/gone.jsonl"))), m_project, nullptr,
                           workspace);
    EXPECT_FALSE(sheet.hasRow(QStringLiteral("Size")));
    // A file that cannot be read must still end the loading, or a sheet would wait forever.
    ASSERT_TRUE(testing::pumpUntil([&] { return sheet.isLoaded(); }, 10000));
    EXPECT_EQ(sheet.value(SessionInfo::kMessages), QStringLiteral("0 (you 0, assistant 0)"));
    // Messages fall back to zeros, but tokens to a sentence: no usage found is not the same as a
    // usage of zero.
    EXPECT_EQ(sheet.value(SessionInfo::kTokens), QStringLiteral("not recorded in this agent's logs"));
    EXPECT_EQ(sheet.value(SessionInfo::kStarted), QStringLiteral("–"));
    EXPECT_EQ(sheet.chart().series().points.size(), 0u);
}

// Codex, Gemini CLI and Qwen Code keep their counts beside the messages: the rows and the chart read them.
TEST_F(SessionInfoSheetTest, AgentsThatRecordUsageApartFromTheMessagesShowIt)
{
    struct Case {
        const char *name;
        Agent::ProviderType type;
        const char *file;
        QByteArray bytes;
        QString tokens;
        size_t points;
    };
    // Codex reports each turn and a running total: the turns add up to 1200 + 1300 = 2500 in and
    // 30 + 40 = 70 out, while adding the totals would give 3700. Gemini's 15 out is 10 of output
    // plus 5 of thoughts. Each usage record becomes one chart point.
    const Case cases[] = {
        {"Codex rollout", Agent::ProviderType::Openai, "rollout-1.jsonl",
         R"({"timestamp":"2026-02-17T07:31:40Z","type":"turn_context","payload":{"model":"gpt-5"}})" "\n"
         R"({"timestamp":"2026-02-17T07:31:40Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"go"}]}})" "\n"
         R"({"timestamp":"2026-02-17T07:31:41Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1200,"output_tokens":30},"total_token_usage":{"input_tokens":1200}}}})" "\n"
         R"({"timestamp":"2026-02-17T07:31:42Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1300,"output_tokens":40},"total_token_usage":{"input_tokens":2500}}}})" "\n",
         QStringLiteral("in 2.5K, out 70"), 2},
        {"Gemini chat", Agent::ProviderType::Gemini, "session-1.json",
         R"({"sessionId":"c","messages":[{"id":"u","timestamp":"2026-01-27T17:51:00Z","type":"user","content":"go"},)"
         R"({"id":"g","timestamp":"2026-01-27T17:51:39Z","type":"gemini","content":"ok","model":"gemini-2.5-pro",)"
         R"("tokens":{"input":1000,"output":10,"cached":0,"thoughts":5,"tool":0,"total":1015}}]})",
         QStringLiteral("in 1.0K, out 15"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QString::fromUtf8(c.file), c.bytes);
        // Built by hand, because the fixture's session() makes Claude sessions and the provider
        // type has to match the format of the file.
        const Agent::Session session(std::nullopt, QStringLiteral("s"), path, QStringLiteral("p"), Date(1), c.type);
        SessionInfoSheet sheet(session, Agent::Project(QStringLiteral("p"), QStringLiteral("/work/app")), nullptr,
                               std::make_shared<RecordingWorkspace>());
        ASSERT_TRUE(testing::pumpUntil([&] { return sheet.isLoaded(); }, 10000));
        EXPECT_EQ(sheet.value(SessionInfo::kTokens), c.tokens);
        EXPECT_EQ(sheet.chart().series().points.size(), c.points);
    }
}

} // namespace
} // namespace kestrune
