/*
 * Runs OpenCodeActivity against real helper processes and a small SQLite database that the fixture
 * fills. A process's arguments may name a session; otherwise the newest session of its working
 * folder is taken from the database, and the last message with its tool parts gives the state.
 * Tests insert rows, start a helper, then poll with a chosen time. The poller keeps the start of a
 * state between polls, so repeated polls in one test depend on each other.
 */
#include "live/opencode_activity.h"

#include "../helper_process.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace kestrune {
namespace {

using State = SessionActivity::State;
using testing::HelperProcess;

class OpenCodeActivityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(m_home.path()).mkpath(QStringLiteral("project"));
        // The folder must exist by now, as canonicalFilePath() gives an empty string for a missing
        // one. With links resolved, the path can equal the working directory found for the helper,
        // which the session rows are matched against.
        m_project = QFileInfo(m_home.filePath(QStringLiteral("project"))).canonicalFilePath();
        const QString database = m_home.filePath(QStringLiteral("opencode.db"));
        ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &m_db), SQLITE_OK);
        sql("CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, parent_id TEXT, time_updated INTEGER);"
            "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
            "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);");
        m_activity = std::make_unique<OpenCodeActivity>(database);
    }

    // GoogleTest calls this even when SetUp stopped at a failed assertion. Closing a null handle
    // does nothing.
    void TearDown() override { sqlite3_close(m_db); }

    void sql(const QByteArray &statements) { ASSERT_EQ(sqlite3_exec(m_db, statements.constData(), nullptr, nullptr, nullptr), SQLITE_OK); }

    // A session of the project folder whose last assistant message has the given completion and running tools.
    void session(const char *id, qint64 time, bool completed, QList<QByteArray> runningTools = {})
    {
        const QByteArray sessionId(id);
        sql("INSERT INTO session VALUES ('" + sessionId + "', '" + m_project.toUtf8() + "', NULL, " + QByteArray::number(time)
            + ");");
        const QByteArray message = sessionId + "-m";
        // An unfinished message has no "completed" key at all, rather than a null or a zero.
        const QByteArray completion = completed ? R"(,"completed":5)" : "";
        sql("INSERT INTO message VALUES ('" + message + "', '" + sessionId + "', " + QByteArray::number(time)
            + R"(, '{"role":"assistant","time":{"created":1)" + completion + "}}');");
        // Numbers the parts to keep their primary keys apart: ses_new gets ses_new-m0 for bash and
        // ses_new-m1 for question.
        int index = 0;
        for (const QByteArray &tool : runningTools) {
            sql("INSERT INTO part VALUES ('" + message + QByteArray::number(index++) + "', '" + message
                + R"(', '{"type":"tool","tool":")" + tool + R"(","state":{"status":"running"}}');)");
        }
    }

    // Passes just the pid and the name. The arguments and the working directory have to be found
    // from the running helper, so it must be alive during the call.
    std::vector<SessionActivity::Live> poll(const HelperProcess &process, Date now)
    {
        const ProcessInspection::Process processes[] = {{process.pid(), QStringLiteral("opencode")}};
        return m_activity->poll(processes, now);
    }

    HelperProcess opencode(QStringList arguments)
    {
        return HelperProcess(m_home.path(), {.name = QStringLiteral("opencode"), .arguments = std::move(arguments),
                                             .workingDirectory = m_project});
    }

    QTemporaryDir m_home;
    QString m_project;
    sqlite3 *m_db = nullptr;
    std::unique_ptr<OpenCodeActivity> m_activity;
};

TEST_F(OpenCodeActivityTest, FindsTheSessionAndItsState)
{
    // The times make ses_new the newest, so the other sessions can be found only by naming them.
    // It runs both bash and question, and the question decides its state. For ses_done the
    // completed message outweighs the tool part still marked as running.
    session("ses_old", 100, true);
    session("ses_new", 200, false, {"bash", "question"});
    session("ses_bash", 50, false, {"bash", "read"});
    session("ses_busy", 40, false, {"read"});
    session("ses_done", 30, true, {"bash"});
    struct Case {
        const char *name;
        QStringList arguments;
        std::optional<QString> sessionId;
        State state = State::Waiting;
    };
    // The first argument without a dash tells a session from a tool: "models" hides the process
    // even behind --print-logs, while in "--port 4096 serve" that argument is 4096, so the process
    // counts as a session. A named id that the database does not have is still shown, as Waiting.
    const Case cases[] = {
        {"interactive: the folder's newest session, asking", {}, QStringLiteral("ses_new"), State::AskedQuestion},
        {"run with a message", {"run", "fix it"}, QStringLiteral("ses_new"), State::AskedQuestion},
        {"an option's value comes first", {"--port", "4096", "serve"}, QStringLiteral("ses_new"), State::AskedQuestion},
        {"--session", {"--session", "ses_bash"}, QStringLiteral("ses_bash"), State::RunningCommand},
        {"-s", {"-s", "ses_busy"}, QStringLiteral("ses_busy"), State::Working},
        {"--session=", {"--session=ses_done"}, QStringLiteral("ses_done"), State::Waiting},
        {"a session without messages", {"--session", "ses_unknown"}, QStringLiteral("ses_unknown"), State::Waiting},
        {"the server", {"serve"}, std::nullopt},
        {"a tool", {"--print-logs", "models"}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto process = opencode(c.arguments);
        ASSERT_TRUE(process.isReady());
        const auto sessions = poll(process, Date::now());
        ASSERT_EQ(sessions.size(), c.sessionId ? 1u : 0u);
        if (!c.sessionId)
            continue;
        EXPECT_EQ(sessions[0].provider, Agent::ProviderType::Opencode);
        EXPECT_EQ(sessions[0].sessionId, *c.sessionId);
        EXPECT_EQ(sessions[0].pid, process.pid());
        EXPECT_EQ(sessions[0].cwd, m_project);
        EXPECT_EQ(sessions[0].state, c.state);
    }
}

TEST_F(OpenCodeActivityTest, KeepsTheStartOfAStateThatStays)
{
    session("ses_a", 100, false, {"read"});
    auto process = opencode({});
    ASSERT_TRUE(process.isReady());
    const Date first(1000);
    // The start is the time of the poll that first saw the state, 1000, not the 100 stored in the
    // rows. at(0) throws if no session is found, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(poll(process, first).at(0).since, first);
    // Unchanged, the state keeps its start: the table does not change with every poll.
    EXPECT_EQ(poll(process, Date(1002)).at(0).since, first);
    // A new state starts now.
    sql("UPDATE message SET data = json_set(data, '$.time.completed', 9);");
    // Completion turns Working into Waiting. The start becomes 1030, the time of this poll, and
    // not the 9 written to the message; the poll at 1032 then keeps it.
    const auto finished = poll(process, Date(1030)).at(0);
    EXPECT_EQ(finished.state, State::Waiting);
    EXPECT_EQ(finished.since, Date(1030));
    EXPECT_EQ(poll(process, Date(1032)).at(0).since, Date(1030));
}

TEST_F(OpenCodeActivityTest, WithoutADatabaseOnlyNamedSessionsShow)
{
    // No such file exists, so an id can come from the arguments alone and the process without one
    // has nothing to show.
    OpenCodeActivity missing(m_home.filePath(QStringLiteral("none.db")));
    auto named = opencode({"--session", "ses_x"});
    auto unnamed = opencode({});
    ASSERT_TRUE(named.isReady() && unnamed.isReady());
    // The third entry repeats the pid whose arguments name ses_x, under another program's name,
    // and must not add a second session.
    const ProcessInspection::Process processes[] = {{named.pid(), QStringLiteral("opencode")},
                                                    {unnamed.pid(), QStringLiteral("opencode")},
                                                    {named.pid(), QStringLiteral("codex")}};
    const auto sessions = missing.poll(processes, Date(5));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].sessionId, QStringLiteral("ses_x"));
    EXPECT_EQ(sessions[0].state, State::Waiting);
}

} // namespace
} // namespace kestrune
