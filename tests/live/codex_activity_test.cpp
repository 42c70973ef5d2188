/*
 * Polls a CodexActivity for helper processes that hold rollout files open, and checks which
 * sessions come back and in what state. A test writes JSON lines into a temporary home, starts a
 * helper on the file and polls with its pid, with or without threads as the control socket would
 * list them. The turn events in the file set the state, unless a thread with the same path brings
 * a status, which then wins. Successive polls within a test share one CodexActivity, so later ones
 * continue from what earlier ones read.
 */
#include "live/codex_activity.h"

#include "../helper_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = SessionActivity::State;
using Status = CodexDaemonClient::Status;
using testing::HelperProcess;

// Each constant ends in a newline, so joining them with + gives a file of whole lines. The first
// three open or end a turn; kMessage leaves it as it was.
const QByteArray kStarted = R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})" "\n";
const QByteArray kComplete = R"({"type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}})" "\n";
const QByteArray kAborted = R"({"type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})" "\n";
const QByteArray kMessage = R"({"type":"response_item","payload":{"type":"message","role":"assistant"}})" "\n";

void append(const QString &path, const QByteArray &bytes)
{
    // ASSERT_TRUE returns only from this function, so a failed open does not end the calling test.
    // Leaving the scope closes the file, which flushes the bytes before the next poll.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

class CodexActivityTest : public ::testing::Test {
protected:
    // A rollout inside the home's Codex store, by the canonical path the kernel reports.
    QString rollout(const QString &name, const QByteArray &content = {})
    {
        QDir(m_home.path()).mkpath(QStringLiteral(".codex/sessions/2026/01/05"));
        // Only the home is resolved, because canonicalFilePath is empty for a file that does not
        // exist yet.
        const QString path = QFileInfo(m_home.path()).canonicalFilePath() + QStringLiteral("/.codex/sessions/2026/01/05/")
            + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

    // Id and folder are fixed, so threads made here differ by path, status and the sub-agent flag
    // alone.
    static CodexDaemonClient::ThreadInfo thread(const QString &path, Status status, bool subagent = false)
    {
        return {QStringLiteral("thread"), path, QStringLiteral("/work/app"), subagent, status};
    }

    std::vector<SessionActivity::Live> poll(const HelperProcess &process,
                                            std::span<const CodexDaemonClient::ThreadInfo> threads = {})
    {
        // The process is named here instead of being searched for, so a Codex running on the same
        // machine cannot enter the result.
        const ProcessInspection::Process processes[] = {{process.pid(), QStringLiteral("codex")}};
        return m_codex.poll(processes, threads);
    }

    QTemporaryDir m_home;
    CodexActivity m_codex;
};

TEST_F(CodexActivityTest, FollowsTheTurnOfARolloutACodexProcessHolds)
{
    const QString path = rollout(QStringLiteral("rollout-2026-01-05-a.jsonl"), kMessage + kStarted);
    HelperProcess codex(m_home.path(), {.name = QStringLiteral("codex"), .openFiles = {path}});
    ASSERT_TRUE(codex.isReady());

    auto sessions = poll(codex);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].provider, Agent::ProviderType::Openai);
    EXPECT_EQ(sessions[0].sessionId, QStringLiteral("rollout-2026-01-05-a"));
    EXPECT_EQ(sessions[0].pid, codex.pid());
    EXPECT_EQ(sessions[0].cwd, QString());
    EXPECT_EQ(sessions[0].state, State::Working);
    // Both sides must be whole seconds: a file changed at 12.7 is expected as 12.
    EXPECT_EQ(sessions[0].since.secondsSince1970(), double(QFileInfo(path).lastModified().toSecsSinceEpoch()));

    // Lines appended after the first read move the turn on.
    struct Step {
        const char *name;
        QByteArray appended;
        State state;
    };
    // The steps build on each other, since the file only grows. The last event of a read decides:
    // the second step ends in kComplete and waits, while the last one has the same events the
    // other way round and works.
    const Step steps[] = {
        {"a message inside the turn", kMessage, State::Working},
        {"started and finished in one read", kStarted + kMessage + kComplete, State::Waiting},
        {"a new turn", kStarted, State::Working},
        {"aborted", kAborted, State::Waiting},
        {"finished, then started again", kComplete + kStarted, State::Working},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        append(path, step.appended);
        sessions = poll(codex);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].state, step.state);
    }

    // A new file in its place starts over: the open turn of the old one is forgotten.
    const QString replacement = path + QStringLiteral(".new");
    QFile(replacement).open(QIODevice::WriteOnly);
    // The new file was created while the old one still existed, so the two are distinct on disk.
    // QFile::rename does not overwrite, hence the remove first.
    ASSERT_TRUE(QFile::remove(path) && QFile::rename(replacement, path));
    // A message opens no turn, so Working could only come from the old file, whose last step left
    // a turn open.
    append(path, kMessage);
    // The first helper still holds the removed file, so a second one has to open the new file.
    HelperProcess reopened(m_home.path(), {.name = QStringLiteral("codex"), .openFiles = {path}});
    ASSERT_TRUE(reopened.isReady());
    sessions = poll(reopened);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].state, State::Waiting);
}

TEST_F(CodexActivityTest, CountsOnlyRolloutsOfTheCodexStore)
{
    struct Case {
        const char *path;
        bool rollout;
    };
    // Each refused path breaks one condition: the name's start, its ending, the sessions folder,
    // the dot of .codex. The depth below sessions is free.
    const Case cases[] = {
        {"/home/u/.codex/sessions/2026/01/05/rollout-x.jsonl", true},
        {"/home/u/.codex/sessions/rollout-x.jsonl", true},
        {"/home/u/.codex/sessions/2026/01/05/session-x.jsonl", false},
        {"/home/u/.codex/sessions/2026/01/05/rollout-x.json", false},
        {"/home/u/.codex/archived/rollout-x.jsonl", false},
        {"/home/u/codex/sessions/rollout-x.jsonl", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CodexActivity::isRollout(QString::fromUtf8(c.path)), c.rollout);
    }
}

TEST_F(CodexActivityTest, TheControlSocketsStatusDecides)
{
    const QString path = rollout(QStringLiteral("rollout-b.jsonl"), kStarted);
    HelperProcess codex(m_home.path(), {.name = QStringLiteral("codex"), .openFiles = {path}});
    ASSERT_TRUE(codex.isReady());
    struct Case {
        const char *name;
        Status status;
        bool subagent;
        std::optional<State> state;
    };
    // The file has an open turn throughout, which alone would give Working. Approval outranks a
    // question when both flags are set. No state means no session at all, even though a process
    // holds the file.
    const Case cases[] = {
        {"idle, whatever the turn says", {Status::Kind::Idle}, false, State::Waiting},
        {"system error", {Status::Kind::SystemError}, false, State::Waiting},
        {"active", {Status::Kind::Active}, false, State::Working},
        {"approval and input", {Status::Kind::Active, true, true}, false, State::AwaitingApproval},
        {"input only", {Status::Kind::Active, false, true}, false, State::AskedQuestion},
        {"not loaded", {Status::Kind::NotLoaded}, false, std::nullopt},
        {"a sub-agent", {Status::Kind::Active}, true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CodexDaemonClient::ThreadInfo threads[] = {thread(path, c.status, c.subagent)};
        const auto sessions = poll(codex, threads);
        ASSERT_EQ(sessions.size(), c.state ? 1u : 0u);
        if (c.state) {
            EXPECT_EQ(sessions[0].state, *c.state);
            EXPECT_EQ(sessions[0].cwd, QStringLiteral("/work/app"));
            EXPECT_EQ(sessions[0].pid, codex.pid());
        }
    }
}

TEST_F(CodexActivityTest, AThreadOnlyTheSocketKnowsHasNoProcess)
{
    const QString path = rollout(QStringLiteral("rollout-c.jsonl"), kStarted);
    // Reached through a link: the thread's path is resolved before it is matched.
    const QString link = m_home.filePath(QStringLiteral("link.jsonl"));
    ASSERT_TRUE(QFile::link(path, link));
    const CodexDaemonClient::ThreadInfo threads[] = {
        thread(link, {Status::Kind::Active}),
        thread(m_home.filePath(QStringLiteral(".codex/sessions/rollout-gone.jsonl")), {Status::Kind::Active}),
        thread(rollout(QStringLiteral("rollout-unloaded.jsonl")), {Status::Kind::NotLoaded}),
    };
    // With no processes, the threads are the only source. The second has no file and the third is
    // not loaded, which leaves one session, named after the link's target.
    const auto sessions = m_codex.poll({}, threads);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].sessionId, QStringLiteral("rollout-c"));
    EXPECT_EQ(sessions[0].pid, std::nullopt);
    EXPECT_EQ(sessions[0].state, State::Working);
}

TEST_F(CodexActivityTest, IgnoresOtherProcessesAndFiles)
{
    const QString outside = m_home.filePath(QStringLiteral("rollout-d.jsonl"));
    QFile(outside).open(QIODevice::WriteOnly);
    const QString inside = rollout(QStringLiteral("rollout-e.jsonl"), kStarted);
    HelperProcess codex(m_home.path(), {.name = QStringLiteral("codex"), .openFiles = {outside}});
    HelperProcess other(m_home.path(), {.name = QStringLiteral("node"), .openFiles = {inside}});
    ASSERT_TRUE(codex.isReady() && other.isReady());
    // Each process meets half of the condition: codex holds a rollout name outside the store, node
    // holds a real rollout. Both halves must be true of the same process.
    const ProcessInspection::Process processes[] = {{codex.pid(), QStringLiteral("codex")},
                                                    {other.pid(), QStringLiteral("node")}};
    EXPECT_TRUE(m_codex.poll(processes, {}).empty());
}

} // namespace
} // namespace kestrune
