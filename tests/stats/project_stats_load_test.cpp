/*
 * Checks the background load of a project's session statistics: start() hands the sessions to
 * workers, their results are merged into one summary, and a render callback gets that summary with
 * the loaded and total counts. The results come in while the test turns the event loop, so each
 * wait pumps it until isRunning() is false. The first two tests pass a compute function that
 * sleeps, to steer when the workers finish; the last one leaves it out and has real transcripts
 * read from a temporary folder.
 */
#include "stats/project_stats_load.h"

#include "providers/claude/claude_project_provider.h"
#include "providers/registry/providers.h"
#include "../event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace kestrune {
namespace {

// The ids 0 to n-1 double as numbers: a higher id has a later date, so the newest session has the
// highest one, and a compute function can derive its delay from the id.
Agent::Project projectOf(int sessions)
{
    std::vector<Agent::Session> list;
    for (int i = 0; i < sessions; ++i) {
        // Listed oldest first: the load takes them newest first.
        list.emplace_back(std::nullopt, QString::number(i), QStringLiteral("/p/%1").arg(i), QStringLiteral("p"),
                          Date(1000 + i), Agent::ProviderType::Claude);
    }
    return Agent::Project(QStringLiteral("p"), QStringLiteral("/p"), nullptr, std::move(list));
}

// What one call of the render callback saw. A test collects these and compares them after the
// load; order holds the session ids as the summary lists them, or stays empty where a test does
// not look at it.
struct Render {
    qsizetype loaded;
    qsizetype total;
    QStringList order;
};

TEST(ProjectStatsLoad, MergesNewestFirstWhateverOrderTheWorkersFinishIn)
{
    std::vector<Render> renders;
    // Session 5 sleeps 15 ms and session 0 not at all, so with several workers the results tend to
    // arrive in the reverse of the wanted order.
    const ProjectStatsLoad::Compute compute = [](const Agent::Session &session, const Agent::Project &) {
        // The newest sessions take longest: they finish last.
        QThread::msleep(session.id().toInt() * 3);
        auto stats = std::make_shared<SessionStats>(session);
        stats->messages = 1;
        return std::shared_ptr<const SessionStats>(std::move(stats));
    };
    ProjectStatsLoad load(
        [&](const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total) {
            QStringList order;
            for (const auto &stats : summary.sessions())
                order << stats->session.id();
            renders.push_back({loaded, total, order});
        },
        compute);
    load.start(projectOf(6));
    // The event loop has not turned yet, so a render found here was made inside start() itself.
    // ASSERT, not EXPECT, since front() of an empty vector is undefined.
    ASSERT_FALSE(renders.empty());
    EXPECT_EQ(renders.front().loaded, 0) << "the empty summary at once";
    EXPECT_EQ(renders.front().total, 6);
    ASSERT_TRUE(testing::pumpUntil([&] { return !load.isRunning(); }, 10000));
    EXPECT_EQ(renders.back().loaded, 6);
    EXPECT_EQ(renders.back().order, QStringList({"5", "4", "3", "2", "1", "0"}));
    // This covers the intermediate renders too: a session must not count as loaded before it shows
    // up in the summary.
    for (const auto &render : renders)
        EXPECT_EQ(render.order.size(), render.loaded) << "each render shows a prefix of the load order";
}

TEST(ProjectStatsLoad, ANewProjectDropsEverythingOfTheOldOne)
{
    // The workers add to it while the test thread may read it, hence atomic.
    std::atomic<int> computed = 0;
    std::vector<Render> renders;
    const ProjectStatsLoad::Compute compute = [&](const Agent::Session &session, const Agent::Project &) {
        computed += 1;
        QThread::msleep(20);
        return std::make_shared<const SessionStats>(session);
    };
    ProjectStatsLoad load(
        [&](const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total) {
            renders.push_back({loaded, total, {}});
            for (const auto &stats : summary.sessions())
                EXPECT_TRUE(stats->session.filePath().startsWith(u"/q/")) << "nothing of the first project";
        },
        compute);
    // 200 sessions of 20 ms each are 4 seconds of work for one thread, so much of it should still
    // be open when the second start() follows.
    load.start(projectOf(200));
    // Drops the first project's renders, so that back() below can be nothing but a render made
    // after this point.
    renders.clear();
    std::vector<Agent::Session> other{Agent::Session(std::nullopt, QStringLiteral("x"), QStringLiteral("/q/x"),
                                                     QStringLiteral("q"), Date(1), Agent::ProviderType::Claude)};
    load.start(Agent::Project(QStringLiteral("q"), QStringLiteral("/q"), nullptr, other));
    ASSERT_TRUE(testing::pumpUntil([&] { return !load.isRunning(); }, 10000));
    EXPECT_EQ(renders.back().loaded, 1);
    EXPECT_EQ(renders.back().total, 1);
    // The second project's one session is in this count too: fewer than 200 means that at most 198
    // of the first project's were computed.
    EXPECT_LT(computed.load(), 200) << "the cancelled sessions were not all read";

    renders.clear();
    // There is no pumping here: with nothing to compute, the single render and the end of the run
    // must both come within start().
    load.start(Agent::Project(QStringLiteral("e"), QStringLiteral("/e"), nullptr, {}));
    ASSERT_EQ(renders.size(), 1u) << "a project without sessions renders its final state at once";
    EXPECT_FALSE(load.isRunning());
}

// Creates missing parent folders and replaces an existing file. A failed ASSERT marks the test as
// failed but leaves just this helper, so the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The message goes in unescaped, so it must be a complete JSON value, and the newline ends the
// record. The fixed timestamp puts the lines on the same day, which the check for one active day
// relies on.
QByteArray claudeLine(const char *type, const char *uuid, const QByteArray &message)
{
    return QByteArray(R"({"type":")") + type + R"(","uuid":")" + uuid
        + R"(","isSidechain":true,"timestamp":"2026-03-02T09:00:00Z","message":)" + message + "}\n";
}

// The output count is fixed at 1 and the caller picks the input: 10, 20, 300 and 4000 let a sum
// show which transcripts went into it.
QByteArray response(const char *id, int input)
{
    return R"({"id":")" + QByteArray(id) + R"(","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":)"
        + QByteArray::number(input) + R"(,"output_tokens":1}})";
}

// A session's transcript can be gone while its sub-agents' remain: their spend is still the project's, in
// a row of its own; a folder without sub-agents is no session.
TEST(ProjectStatsLoad, CountsTheSubagentsOfASessionWhoseTranscriptIsGone)
{
    installProviders();
    QTemporaryDir home;
    // Session s1 has a transcript and a sub-agent; gone and untitled have a sub-agent alone, the
    // first with a user prompt, the second without; memory holds no sub-agents, and s2 is an empty
    // transcript that neither run lists.
    const QString folder = home.filePath(QStringLiteral("projects/-work"));
    writeFile(folder + QStringLiteral("/s1.jsonl"), claudeLine("assistant", "a1", response("msg_1", 10)));
    writeFile(folder + QStringLiteral("/s1/subagents/agent-1.jsonl"), claudeLine("assistant", "b1", response("msg_2", 20)));
    writeFile(folder + QStringLiteral("/gone/subagents/agent-2.jsonl"),
              claudeLine("user", "c0", R"({"role":"user","content":"map the parser"})")
                  + claudeLine("assistant", "c1", response("msg_3", 300)));
    writeFile(folder + QStringLiteral("/untitled/subagents/agent-3.jsonl"), claudeLine("assistant", "d1", response("msg_4", 4000)));
    writeFile(folder + QStringLiteral("/memory/notes.md"), "# notes\n");
    writeFile(folder + QStringLiteral("/s2.jsonl"), QByteArray());

    // The second run lists nothing although s1.jsonl is still there: s1's sub-agent must not
    // become a row then, because its session's transcript is not gone.
    for (const bool withSessions : {true, false}) {
        SCOPED_TRACE(withSessions ? "listed sessions" : "no listed session");
        std::vector<Agent::Session> sessions;
        if (withSessions) {
            sessions.emplace_back(std::nullopt, QStringLiteral("s1"), folder + QStringLiteral("/s1.jsonl"),
                                  QStringLiteral("-work"), Date(100), Agent::ProviderType::Claude);
        }
        const Agent::Project project = makeClaudeProject(QStringLiteral("-work"), QStringLiteral("/work"), folder, sessions, true);
        // -1 is no possible count, so a callback that never ran cannot pass for a result.
        qsizetype total = -1;
        ProjectStatsLoad load([&](const ProjectStatsSummary &, qsizetype, qsizetype all) { total = all; });
        load.start(project);
        ASSERT_TRUE(testing::pumpUntil([&] { return !load.isRunning(); }, 10000));
        // 10 + 20 + 300 + 4000 = 4330; without s1 listed, its 10 and 20 fall away.
        EXPECT_EQ(load.summary().totals().inputTokens, withSessions ? 4330 : 4300);
        QStringList titles;
        // Rows come by cost: untitled with 4000 input tokens, gone with 300, then s1 with 30. The
        // row for gone takes its title from its sub-agent's prompt, untitled has no prompt and
        // shows its folder's name, and s1 has no preview text, which reads as an empty string.
        for (const auto &row : load.summary().sessionsByCost()) {
            titles << row.stats->session.previewText().value_or(QString());
            EXPECT_EQ(load.rowOpens(row.stats->session), row.stats->session.id() == QLatin1String("s1")
                                                              ? ProjectStatsLoad::RowOpens::Session
                                                              : ProjectStatsLoad::RowOpens::EarliestSubagent)
                << "a row without its own transcript shows a sub-agent's";
            if (row.stats->session.id() == QLatin1String("gone")) {
                EXPECT_EQ(row.stats->messages, 2) << "a row with spend has its messages";
                EXPECT_EQ(row.stats->days.size(), 1u);
            }
        }
        EXPECT_EQ(load.summary().activeDays(), 1);
        QStringList expected = {QStringLiteral("untitled"), QStringLiteral("map the parser")};
        if (withSessions)
            expected << QString();
        EXPECT_EQ(titles, expected);
        // The total counts s1, gone and untitled, or just the last two; memory and s2 add nothing
        // to it.
        EXPECT_EQ(total, withSessions ? 3 : 2);
    }
}

} // namespace
} // namespace kestrune
