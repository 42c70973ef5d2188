/*
 * Pins down how the statistics of single sessions add up to a project's: sessions go into the
 * summary one at a time through add(), and the queries then give days, streaks, tiles and ranked
 * lists. The statistics are set by hand where a test needs exact figures, or made from chat
 * messages where response ids matter. A response held by several sessions counts once in the
 * totals, while each session keeps its own figures. The adding order settles ties between rows, so
 * the order of the add() calls is part of several tests.
 */
#include "stats/project_stats_summary.h"

#include <QDateTime>

#include <cmath>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Sessions differ by id and path but share one date, so no order checked below can come from the
// session's date.
Agent::Session session(const char *id, Agent::ProviderType type = Agent::ProviderType::Claude)
{
    return Agent::Session(std::nullopt, QString::fromUtf8(id), QStringLiteral("/p/") + QString::fromUtf8(id),
                          QStringLiteral("p"), Date(1), type);
}

// A session active on the given days, one message each.
std::shared_ptr<SessionStats> activeOn(const char *id, std::initializer_list<QDate> days,
                                       Agent::ProviderType type = Agent::ProviderType::Claude)
{
    auto stats = std::make_shared<SessionStats>(session(id, type));
    for (const QDate day : days) {
        // The values are positional: reordering the fields of DayStats could shift them without a
        // compile error.
        stats->days[day] = DayStats{1, 1, 0, 1, {}};
        // Noon keeps the moment on its calendar day in local time, also on a day when the clocks
        // change by an hour.
        const Date moment = Date::fromDateTime(QDateTime(day, QTime(12, 0), Qt::LocalTime));
        // The range widens step by step, so the days may come in any order. With no days given,
        // first and last stay unset and the session is undated.
        stats->first = stats->first ? std::min(*stats->first, moment) : moment;
        stats->last = stats->last ? std::max(*stats->last, moment) : moment;
        stats->prompts += 1;
        stats->messages += 1;
    }
    return stats;
}

TEST(ProjectStatsSummary, Empty)
{
    const ProjectStatsSummary summary;
    EXPECT_FALSE(summary.firstDate());
    EXPECT_FALSE(summary.lastDate());
    EXPECT_EQ(summary.summaryLine(), QStringLiteral("No dated messages"));
    EXPECT_EQ(summary.totalTokens(), 0);
    EXPECT_EQ(summary.activeDays(), 0);
    EXPECT_EQ(summary.longestStreak(), 0);
    EXPECT_TRUE(summary.agentCounts().empty());
    EXPECT_TRUE(summary.skillItems().empty());
    EXPECT_TRUE(summary.mcpItems().empty());
    // The session count is the argument, not the number of sessions added: 7 here, with none
    // added. Later tests pick tiles by position: 1 is prompts, 2 messages and 4 cost.
    const std::vector<ProjectStatsSummary::Tile> tiles{
        {"7", "sessions"}, {"0", "prompts"}, {"0", "messages"}, {"0", "tokens"}, {"$0.00", "≈ cost"}, {"0", "active days"}};
    EXPECT_EQ(summary.tileFigures(7), tiles);
}

TEST(ProjectStatsSummary, DaysSumAndStreaks)
{
    // Monday 2 March 2026 to Saturday 7 March, Wednesday left out; a day without messages is no active day.
    ProjectStatsSummary summary;
    // Both sessions are active on 5 March, so their six session days make five active days, in
    // runs of two (2 and 3 March) and three (5 to 7 March).
    summary.add(activeOn("a", {QDate(2026, 3, 2), QDate(2026, 3, 3), QDate(2026, 3, 5)}));
    summary.add(activeOn("b", {QDate(2026, 3, 5), QDate(2026, 3, 6), QDate(2026, 3, 7)}));
    auto idle = std::make_shared<SessionStats>(session("c"));
    // If this day counted as active, it would join the two runs into a streak of six.
    idle->days[QDate(2026, 3, 4)] = DayStats{0, 0, 0, 1, {}};
    summary.add(idle);
    EXPECT_EQ(summary.days().at(QDate(2026, 3, 5)).sessions, 2);
    EXPECT_EQ(summary.days().at(QDate(2026, 3, 5)).messages, 2);
    EXPECT_EQ(summary.activeDays(), 5);
    EXPECT_EQ(summary.longestStreak(), 3);
    // Prompts are summed over the sessions, three each, so the shared day counts twice here.
    EXPECT_EQ(summary.tileFigures(3)[1].first, QStringLiteral("6"));
}

TEST(ProjectStatsSummary, StreakAcrossMonthsAndDaylightSavingChanges)
{
    ProjectStatsSummary summary;
    // 28 March to 1 April are five days in a row, and 25 October stands alone. European clocks
    // change on 29 March and 25 October, so where the local zone follows them, a streak measured
    // in steps of 24 hours could break.
    summary.add(activeOn("a", {QDate(2026, 3, 28), QDate(2026, 3, 29), QDate(2026, 3, 30), QDate(2026, 3, 31),
                               QDate(2026, 4, 1), QDate(2026, 10, 25)}));
    EXPECT_EQ(summary.longestStreak(), 5);
}

TEST(ProjectStatsSummary, OrdersAgentsSkillsServersAndSessions)
{
    ProjectStatsSummary summary;
    // No days are needed, as an undated session still counts for its agent. Three Claude and three
    // OpenAI sessions make the tie, and the single Gemini session leaves just the third place for
    // its agent.
    for (const char *id : {"c1", "c2", "c3"})
        summary.add(activeOn(id, {}, Agent::ProviderType::Claude));
    for (const char *id : {"o1", "o2", "o3"})
        summary.add(activeOn(id, {}, Agent::ProviderType::Openai));
    summary.add(activeOn("g", {}, Agent::ProviderType::Gemini));
    const auto agents = summary.agentCounts();
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_EQ(agents[0].first, Agent::ProviderType::Claude) << "equal counts by raw value";
    EXPECT_EQ(agents[1].first, Agent::ProviderType::Openai);

    auto tools = std::make_shared<SessionStats>(session("t"));
    // The name decides between a and b, which tie at 2; c leads with 5.
    tools->skills = {{QStringLiteral("a"), 2}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 5}};
    // A server ranks by the sum of its tools' calls, not by how many tools it has: eight tools
    // with 1 to 8 calls make 36, six tools with 10 calls each make 60.
    for (int i = 1; i <= 8; ++i)
        tools->mcp[QStringLiteral("many")][QStringLiteral("tool%1").arg(i)] = i;
    for (int i = 1; i <= 6; ++i)
        tools->mcp[QStringLiteral("six")][QStringLiteral("t%1").arg(i)] = 10;
    summary.add(tools);
    const auto skills = summary.skillItems();
    ASSERT_EQ(skills.size(), 3u);
    EXPECT_EQ(skills[0], (RankedItem{QStringLiteral("c"), 5, std::nullopt}));
    EXPECT_EQ(skills[1].name, QStringLiteral("a"));
    EXPECT_EQ(skills[2].name, QStringLiteral("b"));
    const auto servers = summary.mcpItems();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, QStringLiteral("six"));
    EXPECT_EQ(servers[0].count, 60);
    EXPECT_EQ(servers[0].detail->count(u'\n'), 5) << "six tools, no more line";
    EXPECT_EQ(servers[1].count, 36);
    // Past six tools, the six with the most calls are named and the rest, here tool2 and tool1,
    // fold into a last line.
    EXPECT_EQ(*servers[1].detail,
              QStringLiteral("tool8  8\ntool7  7\ntool6  6\ntool5  5\ntool4  4\ntool3  3\n2 more tools"));
}

TEST(ProjectStatsSummary, SessionsByCostThenMessagesThenAddingOrder)
{
    ProjectStatsSummary summary;
    // Sets cost and messages directly, without any response, so the order depends on these two and
    // on the adding order.
    const auto make = [](const char *id, double cost, qint64 messages) {
        auto stats = std::make_shared<SessionStats>(session(id));
        stats->cost = cost;
        stats->messages = messages;
        return stats;
    };
    summary.add(make("cheap", 1, 50));
    summary.add(make("first", 2, 5));
    summary.add(make("second", 2, 5));
    summary.add(make("chatty", 2, 9));
    QStringList order;
    for (const auto &row : summary.sessionsByCost())
        order << row.stats->session.id();
    // The cheap session has the most messages, 50, but the lowest cost, so it comes last. Of the
    // three at cost 2, chatty leads with 9 messages; first and second tie on both and stay as
    // added.
    EXPECT_EQ(order, QStringList({"chatty", "first", "second", "cheap"}));
}

TEST(ProjectStatsSummary, UndatedSessionsStillCount)
{
    ProjectStatsSummary summary;
    // Neither days nor first and last are set, so there is no date to show, yet the counts must
    // still reach the tiles.
    auto stats = std::make_shared<SessionStats>(session("s"));
    stats->prompts = 2;
    stats->messages = 4;
    summary.add(stats);
    EXPECT_EQ(summary.summaryLine(), QStringLiteral("No dated messages"));
    EXPECT_EQ(summary.tileFigures(1)[2].first, QStringLiteral("4"));
}

// A resumed session copies the responses before it, with their ids: the project counts each once.
TEST(ProjectStatsSummary, AResponseHeldByTwoSessionsCountsOnce)
{
    const Date moment = Date::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::LocalTime));
    // The response id goes into the usage, and the message gets an id of its own with a -line
    // suffix. Passing the same response id for two sessions makes the second one hold a copy.
    const auto make = [&](const char *id, std::initializer_list<const char *> responses) {
        std::vector<ChatMessage> messages;
        for (const char *response : responses) {
            TokenUsage usage;
            usage.inputTokens = 100;
            usage.cacheReadInputTokens = 1000;
            usage.messageId = QString::fromUtf8(response);
            messages.emplace_back(QString::fromUtf8(response) + QStringLiteral("-line"), MessageRole::Assistant, MessageContent(), moment,
                                  QStringLiteral("claude-sonnet-4-5"), std::nullopt, usage);
        }
        return std::make_shared<SessionStats>(SessionStats::make(session(id), messages));
    };
    ProjectStatsSummary summary;
    summary.add(make("resumed", {"msg_1", "msg_2", "msg_3"}));
    summary.add(make("original", {"msg_1", "msg_2"}));
    // Five messages hold three distinct responses: 3 × 100 input and 3 × 1000 cache reads, not 500
    // and 5000.
    EXPECT_EQ(summary.totals().inputTokens, 300);
    EXPECT_EQ(summary.totals().cacheRead, 3000);
    EXPECT_EQ(summary.models().value(QStringLiteral("claude-sonnet-4-5")), 3);
    EXPECT_EQ(summary.days().at(QDate(2026, 3, 2)).usage.inputTokens, 300);
    // The day leaves out copies just as the totals do, so both costs agree; the tolerance allows
    // for floating-point rounding.
    EXPECT_NEAR(summary.days().at(QDate(2026, 3, 2)).cost, summary.totals().cost, 1e-12);
    EXPECT_EQ(summary.days().at(QDate(2026, 3, 2)).messages, 5) << "messages are each session's own";
    // Index 1 is the session named original, since sessions() keeps the adding order. Its own cost
    // covers two of the three equally priced responses.
    EXPECT_NEAR(summary.sessions()[1]->cost, summary.totals().cost * 2 / 3, 1e-12) << "a session keeps its own cost";
}

// The rows add up to the cost tile: a copied response counts for the session that held it first, the one
// that began earliest, whichever was added first; equal beginnings leave it to the one added first.
TEST(ProjectStatsSummary, SessionRowsCountACopiedResponseOnce)
{
    // The opening prompt at startHour sets when the session began. A million input tokens cost $3
    // at this model's list price, so the expected costs are multiples of 3.
    const auto make = [](const char *id, int startHour, std::initializer_list<const char *> responses) {
        const Date start = Date::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(startHour, 0), Qt::LocalTime));
        std::vector<ChatMessage> messages;
        messages.emplace_back(QStringLiteral("p"), MessageRole::User, MessageContent::text(QStringLiteral("go")), start);
        for (const char *response : responses) {
            TokenUsage usage;
            usage.inputTokens = 1'000'000;
            usage.messageId = QString::fromUtf8(response);
            messages.emplace_back(QString::fromUtf8(response) + QStringLiteral("-line"), MessageRole::Assistant, MessageContent(),
                                  start, QStringLiteral("claude-sonnet-4-5"), std::nullopt, usage);
        }
        return std::make_shared<SessionStats>(SessionStats::make(session(id), messages));
    };
    // The sessions go in as listed in added; order and costs are what the rows must then show from
    // the top down.
    struct Case {
        const char *name;
        std::vector<std::shared_ptr<SessionStats>> added;
        QStringList order;
        std::vector<double> costs;
    };
    // The original begins at 9 and keeps m1 and m2, $6; the resumed one begins at 10 and is left
    // with m3, $3, in either adding order. With equal beginnings, a was added first and keeps m1,
    // so b has just m2: both rows cost $3, and b leads with three messages to a's two.
    const Case cases[] = {
        {"resumed added first", {make("resumed", 10, {"m1", "m2", "m3"}), make("original", 9, {"m1", "m2"})},
         {"original", "resumed"}, {6, 3}},
        {"original added first", {make("original", 9, {"m1", "m2"}), make("resumed", 10, {"m1", "m2", "m3"})},
         {"original", "resumed"}, {6, 3}},
        {"same beginning", {make("a", 9, {"m1"}), make("b", 9, {"m1", "m2"})}, {"b", "a"}, {3, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProjectStatsSummary summary;
        for (const auto &stats : c.added)
            summary.add(stats);
        QStringList order;
        std::vector<double> costs;
        double sum = 0;
        for (const auto &row : summary.sessionsByCost()) {
            order << row.stats->session.id();
            // Rounded to cents so that the comparison of doubles by == holds; the sum uses the
            // unrounded costs.
            costs.push_back(std::round(row.cost * 100) / 100);
            sum += row.cost;
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(costs, c.costs);
        EXPECT_NEAR(sum, summary.totals().cost, 1e-9);
    }
}

// A model without a list price counts $0: the cost tile says which.
TEST(ProjectStatsSummary, NamesTheModelsWithoutAPrice)
{
    // Adds one response straight to the statistics, without a response id. A logged cost makes a
    // list price unnecessary, so such a model does not count as unpriced.
    const auto make = [](const char *id, const char *model, std::optional<double> loggedCost) {
        SessionStats stats(session(id));
        TokenUsage usage;
        usage.inputTokens = 10;
        stats.add(usage, QString::fromUtf8(model), loggedCost, std::nullopt);
        return std::make_shared<SessionStats>(std::move(stats));
    };
    ProjectStatsSummary summary;
    summary.add(make("a", "claude-sonnet-4-5", std::nullopt));
    EXPECT_EQ(summary.tileFigures(1)[4].second, QStringLiteral("≈ cost"));
    summary.add(make("b", "gemini-2.5-pro", std::nullopt));
    summary.add(make("c", "custom-model", 0.5)); // its cost was logged
    summary.add(make("d", "coder-model", std::nullopt));
    // The names come sorted, not in adding order: gemini-2.5-pro went in before coder-model.
    EXPECT_EQ(summary.unpricedModels(), QStringList({"coder-model", "gemini-2.5-pro"}));
    EXPECT_EQ(summary.tileFigures(4)[4].second, QStringLiteral("≈ cost · no price for coder-model, gemini-2.5-pro"));
}

} // namespace
} // namespace kestrune
