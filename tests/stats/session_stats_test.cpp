/*
 * Builds small transcripts in memory and checks the SessionStats made from them: tokens, cost,
 * days, models, prompts and message counts. The helpers at the top produce the messages, the tests
 * hand them to SessionStats::make, and one test also feeds them to a SessionStatsWalk in pieces
 * and compares the results. Two ids matter throughout: a ChatMessage's own id names its line,
 * while TokenUsage::messageId names the response that several lines may share. Tests that expect
 * particular dates build their times with localTime, because days are local calendar days.
 */
#include "stats/session_stats.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Shared by all the tests, the one with usage records included: there it is the records passed to
// make that replace the messages' usage, although the provider here stays Claude.
const Agent::Session kSession(std::nullopt, QStringLiteral("s"), QStringLiteral("/p/s.jsonl"), QStringLiteral("p"),
                              Date(1), Agent::ProviderType::Claude);
// The cost checks count on this model being priced at 3.0 per million input tokens and 15.0 per
// million output tokens.
const QString kSonnet = QStringLiteral("claude-sonnet-4-5");

Date localTime(int year, int month, int day, int hour, int minute)
{
    // Local time on purpose: an instant fixed in UTC could fall on another calendar date,
    // depending on the time zone of the machine that runs the tests.
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

// Without a responseId the usage carries no messageId, and the response can then be told apart
// only by the id of its line.
TokenUsage usage(qint64 input, qint64 output, std::optional<QString> responseId = {})
{
    TokenUsage result;
    result.inputTokens = input;
    result.outputTokens = output;
    result.messageId = std::move(responseId);
    return result;
}

// The id is the line's; lines of one response are tied together by the messageId inside counts. A
// call that leaves out the time gets a fixed instant, so such messages share one day; pass
// std::nullopt for an undated message.
ChatMessage assistant(const char *id, std::optional<TokenUsage> counts, std::optional<QString> model = {},
                      std::optional<double> cost = {}, std::optional<Date> time = Date(1'700'000'000))
{
    return ChatMessage(QString::fromUtf8(id), MessageRole::Assistant, MessageContent::text(QStringLiteral("ok")), time,
                       std::move(model), cost, std::move(counts));
}

ChatMessage user(const char *id, MessageContent content, std::optional<Date> time = Date(1'700'000'000))
{
    return ChatMessage(QString::fromUtf8(id), MessageRole::User, std::move(content), time);
}

// The tests vary only the type, which is what separates tool traffic from a prompt; the toolUseId
// is the same for each block.
ContentBlock block(const char *type)
{
    ContentBlock result;
    result.type = QString::fromUtf8(type);
    result.toolUseId = QStringLiteral("call");
    return result;
}

// Adds two iterations: one that repeats the main input count and one by another model. The
// top-level counts stay as they were, so the side tokens are visible only through the iterations.
TokenUsage withSideWork(TokenUsage counts)
{
    TokenUsage::Iteration main;
    main.type = QStringLiteral("message");
    main.inputTokens = counts.inputTokens;
    TokenUsage::Iteration side;
    side.type = QStringLiteral("advisor_message");
    side.model = QStringLiteral("claude-opus-4-1");
    // Exactly a million, so that the expected side cost equals the model's list price per million
    // input tokens.
    side.inputTokens = 1'000'000;
    counts.iterations = std::vector{main, side};
    return counts;
}

TEST(SessionStats, EmptyTranscript)
{
    const auto stats = SessionStats::make(kSession, {});
    EXPECT_EQ(stats.prompts, 0);
    EXPECT_EQ(stats.messages, 0);
    EXPECT_EQ(stats.totals(), UsageTotals{});
    // With no dated message there is no first or last time at all, rather than a default date.
    EXPECT_FALSE(stats.first);
    EXPECT_FALSE(stats.last);
    EXPECT_TRUE(stats.days.empty());
    EXPECT_TRUE(stats.models.isEmpty());
    EXPECT_TRUE(stats.skills.isEmpty());
    EXPECT_TRUE(stats.mcp.isEmpty());
}

// One response streamed over three lines: counted once, with the counts of its last line, at its first.
TEST(SessionStats, ResponseOverSeveralLinesCountsOnceWithItsFinalCounts)
{
    // Three line ids but one messageId. Adding up the lines would give 30 input and 450 output
    // tokens instead of 10 and 430.
    const std::vector<ChatMessage> messages{
        assistant("l1", usage(10, 10, QStringLiteral("msg_a")), kSonnet),
        assistant("l2", usage(10, 10, QStringLiteral("msg_a")), kSonnet),
        assistant("l3", usage(10, 430, QStringLiteral("msg_a")), kSonnet),
    };
    const auto stats = SessionStats::make(kSession, messages);
    // Messages are counted by line, models by response: three lines here, yet one use of the
    // model.
    EXPECT_EQ(stats.messages, 3);
    EXPECT_EQ(stats.inputTokens, 10);
    EXPECT_EQ(stats.outputTokens, 430);
    EXPECT_EQ(stats.models.value(kSonnet), 1);
    // An ASSERT, so that the test stops here if no single response came out.
    ASSERT_EQ(stats.responses.size(), 1u);
    // 10 * 3.0 + 430 * 15.0 is 6480, so the cost is 0.00648; the tolerance only absorbs rounding.
    EXPECT_NEAR(stats.cost, (10 * 3.0 + 430 * 15.0) / 1e6, 1e-12);
    EXPECT_EQ(stats.days.begin()->second.messages, 3);
    EXPECT_DOUBLE_EQ(stats.days.begin()->second.cost, stats.cost);
}

TEST(SessionStats, WhatAResponseCosts)
{
    // The last three fields are expectations: the session's cost, its total tokens and the number
    // of distinct models.
    struct Case {
        const char *name;
        ChatMessage message;
        double cost;
        qint64 tokens;
        qsizetype models;
    };
    const double sideCost = 15.0; // a million input tokens of the side model
    // Side work changes the cost but not the tokens or the models: with it the total is still
    // 1000, and the side model is not listed. In the third case a logged 0.5 replaces both prices,
    // so the result is neither 15.5 nor 15.003.
    const Case cases[] = {
        {"all counts zero: nothing, not even the logged cost", assistant("a", usage(0, 0), kSonnet, 0.5), 0, 0, 0},
        {"logged cost without usage adds nothing", assistant("a", std::nullopt, kSonnet, 0.5), 0, 0, 0},
        {"a logged cost wins over list prices and side work", assistant("a", withSideWork(usage(1000, 0)), kSonnet, 0.5),
         0.5, 1000, 1},
        {"no model: only the side work is priced", assistant("a", withSideWork(usage(1000, 0))), sideCost, 1000, 0},
        {"a model without a price still counts", assistant("a", usage(5, 5), QStringLiteral("mystery-1")), 0, 10, 1},
        {"the agent's own marker is no model", assistant("a", usage(5, 5), QStringLiteral("<synthetic>")), 0, 10, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto stats = SessionStats::make(kSession, std::vector{c.message});
        EXPECT_NEAR(stats.cost, c.cost, 1e-9);
        EXPECT_EQ(stats.totals().totalTokens(), c.tokens);
        EXPECT_EQ(stats.models.size(), c.models);
        EXPECT_EQ(stats.messages, 1) << "the message counts whatever its usage";
    }
}

TEST(SessionStats, PromptsAreUserMessagesWithoutToolTraffic)
{
    // A user message with an empty block list still counts as a prompt; a single tool result block
    // is enough to make one not count. The last row has the Tool role and is counted nowhere.
    const std::vector<ChatMessage> messages{
        user("text", MessageContent::text(QStringLiteral("hi"))),
        user("empty", MessageContent::blocks({})),
        user("result", MessageContent::blocks({block("tool_result")})),
        user("server result", MessageContent::blocks({block("web_search_tool_result")})),
        ChatMessage(QStringLiteral("notice"), MessageRole::Tool, MessageContent::text(QStringLiteral("n")), Date(1'700'000'000)),
    };
    const auto stats = SessionStats::make(kSession, messages);
    EXPECT_EQ(stats.prompts, 2);
    EXPECT_EQ(stats.messages, 2);
    // Guards the begin() calls below, which must not be dereferenced on an empty map.
    ASSERT_EQ(stats.days.size(), 1u);
    EXPECT_EQ(stats.days.begin()->second.messages, 4) << "the day counts tool traffic too, never tool rows";
    EXPECT_EQ(stats.days.begin()->second.prompts, 2);
    EXPECT_EQ(stats.days.begin()->second.sessions, 1);
}

TEST(SessionStats, DaysAreLocalCalendarDays)
{
    // Two minutes apart but on either side of local midnight, so the two messages must land on
    // different days.
    const Date late = localTime(2026, 3, 9, 23, 59);
    const Date early = localTime(2026, 3, 10, 0, 1);
    const std::vector<ChatMessage> messages{
        user("u", MessageContent::text(QStringLiteral("hi")), late),
        assistant("a", usage(1, 1), kSonnet, std::nullopt, early),
        assistant("undated", usage(1, 1), kSonnet, std::nullopt, std::nullopt),
    };
    const auto stats = SessionStats::make(kSession, messages);
    ASSERT_EQ(stats.days.size(), 2u);
    EXPECT_EQ(stats.days.begin()->first, QDate(2026, 3, 9));
    EXPECT_EQ(stats.days.rbegin()->first, QDate(2026, 3, 10));
    EXPECT_EQ(stats.first, late);
    // The undated message comes last in the list, yet it does not move the end of the session.
    EXPECT_EQ(stats.last, early);
    EXPECT_EQ(stats.inputTokens, 2) << "an undated response counts in the totals, in no day";
    EXPECT_EQ(stats.days.rbegin()->second.usage.inputTokens, 1);
}

// A transcript read in pieces counts as the whole one does, wherever a piece ends: inside a response written
// over several lines too.
TEST(SessionStats, AWalkInPiecesCountsAsOneOverTheWhole)
{
    // The lines a1 and a2 belong to one response, so a cut at 2 splits msg_1 between the two
    // pieces.
    const std::vector<ChatMessage> messages{
        user("u", MessageContent::text(QStringLiteral("hi")), localTime(2026, 3, 1, 10, 0)),
        assistant("a1", usage(100, 1, QStringLiteral("msg_1")), kSonnet, std::nullopt, localTime(2026, 3, 1, 10, 1)),
        assistant("a2", usage(100, 40, QStringLiteral("msg_1")), kSonnet, std::nullopt, localTime(2026, 3, 1, 10, 2)),
        user("u2", MessageContent::text(QStringLiteral("more")), localTime(2026, 3, 2, 9, 0)),
        assistant("a3", usage(300, 5, QStringLiteral("msg_2")), kSonnet, 0.25, localTime(2026, 3, 2, 9, 1)),
    };
    // The second line copies msg_1 from the main transcript, so the walk must still know that
    // response after it has moved on to the sub-agent.
    const std::vector<std::vector<ChatMessage>> subagents{
        {assistant("s1", usage(7, 7, QStringLiteral("msg_3")), kSonnet, std::nullopt, localTime(2026, 3, 2, 9, 5)),
         assistant("s2", usage(100, 40, QStringLiteral("msg_1")), kSonnet, std::nullopt, localTime(2026, 3, 2, 9, 6))}};
    const SessionStats whole = SessionStats::make(kSession, messages, std::nullopt, subagents);
    // Runs to size() inclusive: at 0 the first piece is empty and at 5 the second one is, and
    // neither may change the result.
    for (size_t cut = 0; cut <= messages.size(); ++cut) {
        SCOPED_TRACE(cut);
        SessionStatsWalk walk(kSession);
        walk.addMessages(std::span(messages).first(cut));
        walk.addMessages(std::span(messages).subspan(cut));
        // Comes after the main transcript's messages and before the sub-agent's, once per
        // sub-agent. The two pieces that follow belong to the same one, which is why the count
        // below is 1.
        walk.beginSubagent();
        walk.addMessages(std::span(subagents[0]).first(1));
        walk.addMessages(std::span(subagents[0]).subspan(1));
        // finish() is called on an rvalue and ends the walk, so each cut starts with a new one.
        const SessionStats pieces = std::move(walk).finish();
        EXPECT_EQ(pieces.totals(), whole.totals());
        // One term per response: 40 for msg_1, whose copy adds nothing, 5 for msg_2 and 7 for
        // msg_3.
        EXPECT_EQ(pieces.outputTokens, 40 + 5 + 7);
        EXPECT_EQ(pieces.days, whole.days);
        EXPECT_EQ(pieces.models, whole.models);
        EXPECT_EQ(pieces.prompts, whole.prompts);
        EXPECT_EQ(pieces.messages, whole.messages);
        EXPECT_EQ(pieces.subagents, 1);
    }
}

TEST(SessionStats, CodexRecordsAllFallOnTheLastDay)
{
    const std::vector<ChatMessage> messages{
        user("u", MessageContent::text(QStringLiteral("hi")), localTime(2026, 3, 1, 10, 0)),
        assistant("a", usage(999, 999), QStringLiteral("gpt-5"), std::nullopt, localTime(2026, 3, 3, 10, 0)),
    };
    // Equal records are not merged: three with 1 input and 2 output tokens make 3 and 6. The one
    // without a model adds tokens but no use of a model.
    const std::vector<UsageRecord> records{{usage(1, 2), QStringLiteral("gpt-5"), std::nullopt},
                                           {usage(1, 2), QStringLiteral("gpt-5"), std::nullopt},
                                           {usage(1, 2), std::nullopt, std::nullopt}};
    const auto stats = SessionStats::make(kSession, messages, records);
    EXPECT_EQ(stats.inputTokens, 3) << "the messages' own usage is ignored";
    EXPECT_EQ(stats.outputTokens, 6);
    EXPECT_EQ(stats.models.value(QStringLiteral("gpt-5")), 2);
    EXPECT_EQ(stats.days.at(QDate(2026, 3, 3)).usage.inputTokens, 3);
    // The first day still has an entry because of its prompt, or at() would throw; only its usage
    // is zero.
    EXPECT_EQ(stats.days.at(QDate(2026, 3, 1)).usage.inputTokens, 0);

    const auto undated = SessionStats::make(kSession, {}, records);
    EXPECT_EQ(undated.inputTokens, 3) << "without a dated message the records are in the totals only";
    EXPECT_TRUE(undated.days.empty());
}

// A sub-agent's transcript is spend of its own; the responses it copies from the main transcript are not.
TEST(SessionStats, SubagentResponsesCountOnce)
{
    const std::vector<ChatMessage> main{user("u", MessageContent::text(QStringLiteral("go"))),
                                        assistant("a", usage(10, 1, QStringLiteral("msg_main")), kSonnet)};
    const std::vector<std::vector<ChatMessage>> subagents{
        {user("su", MessageContent::text(QStringLiteral("task"))),
         assistant("sa", usage(100, 5, QStringLiteral("msg_sub")), kSonnet),
         assistant("copy", usage(10, 1, QStringLiteral("msg_main")), kSonnet)},
        {assistant("sb", usage(1000, 50, QStringLiteral("msg_other")), kSonnet)},
    };
    const auto stats = SessionStats::make(kSession, main, std::nullopt, subagents);
    // 10 + 100 + 1000; the copy of msg_main would have made it 1120.
    EXPECT_EQ(stats.inputTokens, 1110);
    EXPECT_EQ(stats.outputTokens, 56);
    EXPECT_EQ(stats.models.value(kSonnet), 3);
    EXPECT_EQ(stats.subagents, 2);
    EXPECT_EQ(stats.prompts, 1) << "a sub-agent's task is no prompt of the user's";
    EXPECT_EQ(stats.messages, 2);
}

// A response that both the session's transcript and a sub-agent's hold counts once, with the largest of each
// count over all its copies, as its lines within one transcript do; it stays on its first copy's day and model.
TEST(SessionStats, AResponseCopiedIntoASubagentKeepsItsFinalCounts)
{
    struct Case {
        const char *name;
        TokenUsage own;
        TokenUsage copy;
    };
    // Both cases share the expectations below, since it must not matter which copy holds the
    // larger count.
    const Case cases[] = {
        {"only the sub-agent's copy has the final output", usage(100, 1, QStringLiteral("msg_1")),
         usage(100, 400, QStringLiteral("msg_1"))},
        {"only the session's copy has it", usage(100, 400, QStringLiteral("msg_1")), usage(100, 1, QStringLiteral("msg_1"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ChatMessage> main{
            user("u", MessageContent::text(QStringLiteral("go")), localTime(2026, 3, 1, 23, 59)),
            assistant("a", c.own, kSonnet, std::nullopt, localTime(2026, 3, 1, 23, 59)),
        };
        // The copy is dated after midnight, so usage booked on the copy's day would be missing
        // from March 1.
        const std::vector<std::vector<ChatMessage>> subagents{
            {assistant("copy", c.copy, kSonnet, std::nullopt, localTime(2026, 3, 2, 0, 1)),
             assistant("own", usage(7, 3, QStringLiteral("msg_2")), kSonnet, std::nullopt, localTime(2026, 3, 2, 0, 2))},
        };
        const auto stats = SessionStats::make(kSession, main, std::nullopt, subagents);
        // 100 from msg_1 and 7 from msg_2; the output is likewise 400 + 3.
        EXPECT_EQ(stats.inputTokens, 107);
        EXPECT_EQ(stats.outputTokens, 403);
        EXPECT_EQ(stats.models.value(kSonnet), 2);
        ASSERT_EQ(stats.responses.size(), 2u);
        EXPECT_EQ(stats.responses.front().day, QDate(2026, 3, 1));
        EXPECT_EQ(stats.days.at(QDate(2026, 3, 1)).usage.outputTokens, 400);
        EXPECT_NEAR(stats.cost, (107 * 3.0 + 403 * 15.0) / 1e6, 1e-12);
    }
}

// A response without the API's id is known only by its line: in another transcript it is another response.
TEST(SessionStats, ResponsesWithoutAnIdAreNotMatchedAcrossTranscripts)
{
    // Both transcripts use the same line id and the same counts, so only the transcript sets the
    // two responses apart.
    const std::vector<ChatMessage> main{assistant("line", usage(10, 1), kSonnet)};
    const std::vector<std::vector<ChatMessage>> subagents{{assistant("line", usage(10, 1), kSonnet)}};
    EXPECT_EQ(SessionStats::make(kSession, main, std::nullopt, subagents).inputTokens, 20);
}

// A session whose own transcript is gone (or held nothing) while its sub-agents' remain: their messages are the
// session's messages and days, so that a row with spend is not "0 messages" on no day. None is the user's prompt.
TEST(SessionStats, SubagentsStandInForATranscriptThatIsGone)
{
    const std::vector<std::vector<ChatMessage>> subagents{
        {user("task", MessageContent::text(QStringLiteral("map the parser")), localTime(2026, 3, 1, 23, 58)),
         assistant("a", usage(100, 5, QStringLiteral("msg_1")), kSonnet, std::nullopt, localTime(2026, 3, 1, 23, 59)),
         user("result", MessageContent::blocks({block("tool_result")}), localTime(2026, 3, 2, 0, 1))},
        {assistant("b", usage(10, 1, QStringLiteral("msg_2")), kSonnet, std::nullopt, localTime(2026, 3, 2, 0, 2))},
    };
    const auto orphan = SessionStats::make(kSession, {}, std::nullopt, subagents);
    EXPECT_EQ(orphan.prompts, 0);
    EXPECT_EQ(orphan.messages, 3) << "the task and the two answers";
    ASSERT_EQ(orphan.days.size(), 2u);
    // The task and the first answer; the tool result and the second answer fall on the next day.
    EXPECT_EQ(orphan.days.at(QDate(2026, 3, 1)).messages, 2);
    EXPECT_EQ(orphan.days.at(QDate(2026, 3, 2)).messages, 2) << "the day counts tool traffic too";
    EXPECT_GT(orphan.days.at(QDate(2026, 3, 2)).cost, 0);
    EXPECT_EQ(orphan.first, localTime(2026, 3, 1, 23, 58));
    EXPECT_EQ(orphan.last, localTime(2026, 3, 2, 0, 2));
    EXPECT_EQ(orphan.inputTokens, 110);

    // One message of the session's own is enough to change the outcome for the very same
    // sub-agents.
    const std::vector<ChatMessage> own{user("u", MessageContent::text(QStringLiteral("go")), localTime(2026, 3, 1, 9, 0))};
    const auto session = SessionStats::make(kSession, own, std::nullopt, subagents);
    EXPECT_EQ(session.messages, 1) << "beside a transcript of its own, sub-agents are only spend";
    // The sub-agents have two messages on this day as well, but they are left out.
    EXPECT_EQ(session.days.at(QDate(2026, 3, 1)).messages, 1);
    EXPECT_EQ(session.last, localTime(2026, 3, 1, 9, 0));
}

} // namespace
} // namespace kestrune
