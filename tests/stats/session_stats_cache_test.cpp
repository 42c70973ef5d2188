/*
 * Checks how a session's statistics are read from transcripts on disk and kept. stats() computes
 * on a miss and returns a shared result, cached() looks one up without computing, and the static
 * compute() works without a cache. An entry holds for the date the session carries and for its
 * sub-agents' transcripts as they were. The tests write small transcripts in the formats of Claude
 * Code, Codex, Gemini CLI and Qwen Code into a temporary folder and compare token counts, mainly
 * where the same response is stored more than once.
 */
#include "stats/session_stats_cache.h"

#include "providers/claude/claude_project_provider.h"
#include "providers/registry/providers.h"
#include "stats/project_stats_summary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The uuid names the line and responseId the response: two lines with different uuids and one
// responseId are two states of the same response, such as an early and a final output count.
QByteArray assistantLine(const char *uuid, const char *responseId, int input, int output)
{
    return QByteArray(R"({"type":"assistant","uuid":")") + uuid
        + R"(","timestamp":"2026-03-02T09:00:00Z","message":{"id":")" + responseId
        + R"(","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"hi"}],"usage":{"input_tokens":)"
        + QByteArray::number(input) + R"(,"output_tokens":)" + QByteArray::number(output) + "}}}\n";
}

// Replaces the whole file, which lets a test change a transcript between two lookups. The file is
// flushed and closed when the helper returns, before the statistics read it.
void write(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class SessionStatsCacheTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so installProviders() has to bear repeated calls in
    // one process. The members below are already built by then, m_project included.
    void SetUp() override { installProviders(); }

    // The date is what the test says, not the file's own time on disk, so a test can change the
    // content and keep the date, or the other way round. The id is the file name without its last
    // suffix: s1.jsonl gives s1, the name of the folder that holds its sub-agents.
    Agent::Session session(const QString &path, Date modified,
                           Agent::ProviderType type = Agent::ProviderType::Claude) const
    {
        return Agent::Session(std::nullopt, QFileInfo(path).completeBaseName(), path, QStringLiteral("-work"), modified, type);
    }

    // The order of these three members matters: m_projectFolder is made from m_folder, and
    // m_project from m_projectFolder. The temporary folder is deleted with the fixture.
    QTemporaryDir m_folder;
    const QString m_projectFolder = m_folder.filePath(QStringLiteral("projects/-work"));
    const Agent::Project m_project = makeClaudeProject(QStringLiteral("-work"), QStringLiteral("/work"), m_projectFolder, {}, true);
};

TEST_F(SessionStatsCacheTest, ServesAnUnchangedSessionFromTheCache)
{
    SessionStatsCache cache;
    const QString path = m_projectFolder + QStringLiteral("/s1.jsonl");
    write(path, assistantLine("u1", "msg_1", 10, 5));
    const auto first = cache.stats(session(path, Date(100)), m_project);
    EXPECT_EQ(first->inputTokens, 10);
    // The same pointer, not just equal figures, shows that the result was reused.
    EXPECT_EQ(cache.stats(session(path, Date(100)), m_project), first) << "no second walk";
    EXPECT_EQ(cache.cached(session(path, Date(100))), first);

    write(path, assistantLine("u1", "msg_1", 10, 5) + assistantLine("u2", "msg_2", 7, 1));
    EXPECT_EQ(cache.stats(session(path, Date(100)), m_project), first) << "the date decides, not the content";
    // The date has to match exactly: an entry made for 100 does not serve a session dated 99, even
    // though it is newer.
    EXPECT_FALSE(cache.cached(session(path, Date(99)))) << "an earlier date misses too";
    // The new date forces a second read, which finds both responses: 10 + 7 = 17.
    const auto second = cache.stats(session(path, Date(101)), m_project);
    EXPECT_EQ(second->inputTokens, 17);

    // A sub-agent that runs on while the session's own transcript stays as it was.
    write(m_projectFolder + QStringLiteral("/s1/subagents/agent-a1.jsonl"), assistantLine("v1", "msg_sub", 100, 50));
    // The session's date is still 101, so it is the new sub-agent file that makes the entry stale.
    // cached() reports the miss and leaves the reading to the next stats() call.
    EXPECT_FALSE(cache.cached(session(path, Date(101))));
    const auto third = cache.stats(session(path, Date(101)), m_project);
    // The sub-agent's response adds to the session's own two: 17 + 100 = 117.
    EXPECT_EQ(third->inputTokens, 117);
    EXPECT_EQ(third->subagents, 1);
}

// Claude Code writes a response that a sub-agent also holds into both transcripts, and the copy in the
// session's own one can stop before the final output count.
TEST_F(SessionStatsCacheTest, AResponseKeepsItsFinalCountsOverTheSessionsAndItsSubagentsCopies)
{
    const QString path = m_projectFolder + QStringLiteral("/s1.jsonl");
    write(path, assistantLine("a1", "msg_1", 100, 1) + assistantLine("a2", "msg_2", 5, 5));
    write(m_projectFolder + QStringLiteral("/s1/subagents/agent-a1.jsonl"),
          assistantLine("b1", "msg_1", 100, 1) + assistantLine("b2", "msg_1", 100, 600) + assistantLine("b3", "msg_3", 7, 7));
    const auto stats = SessionStatsCache::compute(session(path, Date(1)), m_project);
    // Three responses remain of five lines. Input is 100 + 5 + 7 = 112; for output, msg_1 counts
    // with the sub-agent's 600 instead of the 1 in the session's copy, so 600 + 5 + 7 = 612.
    EXPECT_EQ(stats.inputTokens, 112);
    EXPECT_EQ(stats.outputTokens, 612);
    EXPECT_EQ(stats.responses.size(), 3u);
}

TEST_F(SessionStatsCacheTest, UnreadableTranscriptsGiveEmptyStatistics)
{
    SessionStatsCache cache;
    // Neither this file nor the Codex one below was ever written. The result is still a valid
    // pointer, with zero counts, so callers get statistics to read rather than an error.
    const auto missing = cache.stats(session(m_projectFolder + QStringLiteral("/gone.jsonl"), Date(1)), m_project);
    EXPECT_EQ(missing->messages, 0);
    EXPECT_EQ(missing->totals(), UsageTotals{});

    const auto codex = cache.stats(session(m_folder.filePath(QStringLiteral("rollout-gone.jsonl")), Date(1),
                                           Agent::ProviderType::Openai),
                                   m_project);
    EXPECT_EQ(codex->totals(), UsageTotals{});
}

// A spawned Codex sub-agent's rollout copies its parent's history first: only its own turn counts.
TEST_F(SessionStatsCacheTest, CodexSubagentCountsOnlyItsOwnTurns)
{
    // Version 7 UUIDs begin with their creation time, so these sort by age: the parent's turn came
    // before the child session, and the child's own turn after it.
    const QByteArray child = "019c6a83-1048-7000-8000-000000000000";
    const QByteArray parentTurn = "019c6a82-0000-7000-8000-000000000000";
    const QByteArray ownTurn = "019c6a83-2000-7000-8000-000000000000";
    // Three records make a turn: its context with the turn id and model, the user's prompt, and a
    // token count. The output differs from turn to turn, so the sum shows which ones were counted.
    const auto turn = [](const QByteArray &turnId, const char *prompt, int output) {
        return R"({"timestamp":"2026-02-17T07:31:40Z","type":"turn_context","payload":{"turn_id":")" + turnId
            + R"(","model":"gpt-5"}})" "\n"
              R"({"timestamp":"2026-02-17T07:31:40Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")"
            + QByteArray(prompt) + R"("}]}})" "\n"
              R"({"timestamp":"2026-02-17T07:31:41Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100,"output_tokens":)"
            + QByteArray::number(output) + R"(},"total_token_usage":{"input_tokens":)" + QByteArray::number(output) + "}}}}\n";
    };
    // The child's own session record comes first and names it a spawned sub-agent. The second
    // session record belongs to the copied history, as does the parent's turn after it.
    const QByteArray rollout =
        R"({"timestamp":"2026-02-17T07:31:40Z","type":"session_meta","payload":{"id":")" + child
        + R"(","source":{"subagent":{"thread_spawn":{"parent_thread_id":"p","depth":1}}}}})" "\n"
          R"({"timestamp":"2026-02-17T07:31:40Z","type":"session_meta","payload":{"id":"019c6a80-0000-7000-8000-000000000000"}})" "\n"
        + turn(parentTurn, "the parent's task", 7) + turn(ownTurn, "the sub-agent's task", 11);
    const QString path = m_folder.filePath(QStringLiteral("rollout-child.jsonl"));
    write(path, rollout);
    const auto stats = SessionStatsCache::compute(session(path, Date(1), Agent::ProviderType::Openai), m_project);
    // 11 is the child's own turn; with the copied one it would be 18 output tokens and two
    // prompts.
    EXPECT_EQ(stats.outputTokens, 11);
    EXPECT_EQ(stats.prompts, 1);
}

// A forked rollout's first token count in its own turns is its parent's last one, word for word: the total
// copied before the fork tells it for a repeat.
TEST_F(SessionStatsCacheTest, CodexForkDoesNotCountItsParentsLastResponseAgain)
{
    // One token count record: what the last response used, and the running total of the rollout
    // after it.
    const auto tokenCount = [](int input, int output, int total) {
        return R"({"timestamp":"2026-02-17T07:31:41Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":)"
            + QByteArray::number(input) + R"(,"output_tokens":)" + QByteArray::number(output)
            + R"(},"total_token_usage":{"input_tokens":)" + QByteArray::number(total) + "}}}}\n";
    };
    const auto turnContext = [](const char *turnId) {
        return R"({"timestamp":"2026-02-17T07:31:40Z","type":"turn_context","payload":{"turn_id":")" + QByteArray(turnId)
            + R"(","model":"gpt-5"}})" "\n";
    };
    // The count of 12297 and 520 stands once before the fork and again in the fork's own turn,
    // both times with the total 5000, so the total has not moved and the second is a repeat. The
    // last record raises it by 40 + 3 to 5043 and is the one that counts.
    const QByteArray rollout =
        R"({"timestamp":"2026-02-17T07:31:40Z","type":"session_meta","payload":{"id":"019c6a83-1048-7000-8000-000000000000","forked_from_id":"p"}})" "\n"
        + turnContext("019c6a82-0000-7000-8000-000000000000") + tokenCount(12297, 520, 5000)
        + turnContext("019c6a83-2000-7000-8000-000000000000") + tokenCount(12297, 520, 5000) + tokenCount(40, 3, 5043);
    const QString path = m_folder.filePath(QStringLiteral("rollout-fork.jsonl"));
    write(path, rollout);
    const auto stats = SessionStatsCache::compute(session(path, Date(1), Agent::ProviderType::Openai), m_project);
    EXPECT_EQ(stats.inputTokens, 40);
    EXPECT_EQ(stats.outputTokens, 3);
}

// Gemini CLI and Qwen Code record each response's tokens and model beside the messages; a chat kept under
// both of Gemini's folder layouts still counts once in its project.
TEST_F(SessionStatsCacheTest, GeminiAndQwenChatsCountTheirRecordedTokens)
{
    const QByteArray gemini =
        R"({"sessionId":"chat-1","messages":[{"id":"u1","timestamp":"2026-01-27T17:51:00Z","type":"user","content":"go"},)"
        R"({"id":"g1","timestamp":"2026-01-27T17:51:39Z","type":"gemini","content":"","model":"gemini-2.5-pro",)"
        R"("tokens":{"input":1000,"output":10,"cached":600,"thoughts":5,"tool":1,"total":1015}},)"
        R"({"id":"g2","timestamp":"2026-01-27T17:52:00Z","type":"gemini","content":"done","model":"gemini-2.5-flash",)"
        R"("tokens":{"input":2000,"output":20,"cached":0,"thoughts":0,"tool":0,"total":2020}}]})";
    // The same chat, with the same session and message ids, under two folder names. Each file
    // alone yields full statistics; it is the summary that must notice the copies.
    const QString hashed = m_folder.filePath(QStringLiteral("tmp/0123abcd/chats/session-1.json"));
    const QString named = m_folder.filePath(QStringLiteral("tmp/app/chats/session-1.json"));
    write(hashed, gemini);
    write(named, gemini);
    ProjectStatsSummary summary;
    for (const QString &path : {hashed, named}) {
        auto stats = std::make_shared<const SessionStats>(
            SessionStatsCache::compute(session(path, Date(1), Agent::ProviderType::Gemini), m_project));
        // The recorded input includes the cached part, which is taken out, and the tool tokens are
        // added: 1000 - 600 + 1 = 401. Thoughts count as output, so 10 + 5 + 20 = 35.
        EXPECT_EQ(stats->inputTokens, 401 + 2000);
        EXPECT_EQ(stats->cacheRead, 600);
        EXPECT_EQ(stats->outputTokens, 35);
        EXPECT_EQ(stats->models.value(QStringLiteral("gemini-2.5-pro")), 1);
        EXPECT_EQ(stats->models.value(QStringLiteral("gemini")), 0) << "models by their recorded id";
        // The pointer is moved away here, so the checks on stats have to come before.
        summary.add(std::move(stats));
    }
    // Adding both files without noticing the copies would give 4802.
    EXPECT_EQ(summary.totals().inputTokens, 2401) << "one chat, once";

    const QString qwen = m_folder.filePath(QStringLiteral("qwen/chats/c.jsonl"));
    write(qwen,
          R"({"type":"user","sessionId":"c","uuid":"u","timestamp":"2025-12-20T08:07:53Z","message":{"role":"user","parts":[{"text":"hi"}]}})" "\n"
          R"({"type":"assistant","sessionId":"c","uuid":"a","timestamp":"2025-12-20T08:07:55Z","model":"coder-model","message":{"role":"model","parts":[{"text":"Hello"}]},)"
          R"("usageMetadata":{"promptTokenCount":11656,"candidatesTokenCount":9,"thoughtsTokenCount":0,"totalTokenCount":11665,"cachedContentTokenCount":0}})" "\n");
    // Qwen Code keeps its counts in usageMetadata beside the message: the prompt count becomes
    // input, with no cached part to take out here, and the candidates count becomes output. The
    // model comes from the record itself, while the role inside the message just says model.
    const auto stats = SessionStatsCache::compute(session(qwen, Date(1), Agent::ProviderType::Qwen), m_project);
    EXPECT_EQ(stats.inputTokens, 11656);
    EXPECT_EQ(stats.outputTokens, 9);
    EXPECT_EQ(stats.models.value(QStringLiteral("coder-model")), 1);
    EXPECT_EQ(stats.prompts, 1);
}

} // namespace
} // namespace kestrune
