/*
 * Compares the texts of a session's statistics word for word: statisticRows() turns a list of
 * messages into a map from row name to text, while costText(), notFromModelText() and spanText()
 * are checked on their own. The helpers build the messages in memory, so no transcript is read.
 * Lines with the same response id count as one response, within the session and across its
 * sub-agents. A dash stands for nothing to show, while usage that was never recorded gets a text
 * of its own.
 */
#include "stats/session_info_rows.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace SessionInfo;

// The messages share one id unless told otherwise, and still count one by one in the messages row.
ChatMessage message(MessageRole role, const char *id = "m")
{
    return ChatMessage(QString::fromUtf8(id), role, MessageContent::text(QStringLiteral("x")));
}

// The id belongs to the transcript line, responseId to the response: lines that share the second
// are parts of one response. Without a responseId, a line counts by itself.
ChatMessage response(const char *id, qint64 input, qint64 output, std::optional<QString> model,
                     std::optional<QString> responseId = {}, std::optional<double> cost = {})
{
    TokenUsage usage;
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.messageId = std::move(responseId);
    return ChatMessage(QString::fromUtf8(id), MessageRole::Assistant, MessageContent(), std::nullopt, std::move(model),
                       cost, usage);
}

// A line whose model is <synthetic>, so it counts as not from a model; apiError holds the reason,
// if there is one.
ChatMessage marker(const char *id, std::optional<QString> apiError)
{
    ChatMessage result(QString::fromUtf8(id), MessageRole::Assistant, MessageContent());
    result.model = QStringLiteral("<synthetic>");
    result.apiError = std::move(apiError);
    return result;
}

TEST(SessionInfoRows, MessagesAndTranscriptsWithoutUsage)
{
    const std::vector<ChatMessage> three{message(MessageRole::User), message(MessageRole::User), message(MessageRole::User)};
    // None of the three has usage, so tokens read as not recorded; the zero case further down has
    // usage that sums to 0 and gets a dash instead. Without the third argument, the sub-agents row
    // is left out.
    const auto rows = statisticRows(three, std::nullopt);
    EXPECT_EQ(rows.value(kMessages), QStringLiteral("3 (you 3, assistant 0)"));
    EXPECT_EQ(rows.value(kTokens), QStringLiteral("not recorded in this agent's logs"));
    EXPECT_EQ(rows.value(kCache), QStringLiteral("–"));
    EXPECT_EQ(rows.value(kCost), QStringLiteral("–"));
    EXPECT_EQ(rows.value(kModels), QStringLiteral("–"));
    EXPECT_EQ(rows.value(kStarted), QStringLiteral("–"));
    EXPECT_EQ(rows.value(kSpan), QStringLiteral("–"));
    EXPECT_FALSE(rows.contains(kSubagents));

    std::vector<ChatMessage> mixed;
    for (int i = 0; i < 5; ++i) {
        mixed.push_back(message(MessageRole::User));
        mixed.push_back(message(MessageRole::Assistant));
    }
    // Tool messages count on the assistant's side: 5 + 4 = 9 of 14.
    for (int i = 0; i < 4; ++i)
        mixed.push_back(message(MessageRole::Tool));
    EXPECT_EQ(statisticRows(mixed, std::nullopt).value(kMessages), QStringLiteral("14 (you 5, assistant 9)"));

    const std::vector<ChatMessage> zero{response("z", 0, 0, QStringLiteral("claude-sonnet-4-5"))};
    const auto zeroRows = statisticRows(zero, std::nullopt);
    EXPECT_EQ(zeroRows.value(kTokens), QStringLiteral("–"));
    EXPECT_EQ(zeroRows.value(kCost), QStringLiteral("–"));
}

// A response logged over three lines with its cost on each line costs once.
TEST(SessionInfoRows, ALoggedCostCountsOncePerResponse)
{
    // The response msg_a costs 0.1 once, which with msg_b makes $0.40. Its output is the 900 of
    // the third line, not the sum of 920, so 900 + 10 = 910; its input counts once, 100 + 100 =
    // 200.
    const std::vector<ChatMessage> messages{
        response("l1", 100, 10, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_a"), 0.1),
        response("l2", 100, 10, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_a"), 0.1),
        response("l3", 100, 900, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_a"), 0.1),
        response("b", 100, 10, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_b"), 0.3),
    };
    const auto rows = statisticRows(messages, std::nullopt);
    EXPECT_EQ(rows.value(kCost), QStringLiteral("$0.40"));
    EXPECT_EQ(rows.value(kTokens), QStringLiteral("in 200, out 910"));
    EXPECT_EQ(rows.value(kModels), QStringLiteral("claude-sonnet-4-5 (100%)"));
}

TEST(SessionInfoRows, CostText)
{
    const auto entry = [](qint64 input, std::optional<QString> model) {
        TokenUsage usage;
        usage.inputTokens = input;
        return ResponseEntry{usage, std::move(model), std::nullopt};
    };
    // The response's own model has no price, but side work inside it ran on a model that has one.
    // That must not make the response look priced.
    ResponseEntry sideWork = entry(1000, QStringLiteral("mystery-model"));
    TokenUsage::Iteration side;
    side.type = QStringLiteral("advisor_message");
    side.model = QStringLiteral("claude-opus-4-1");
    side.inputTokens = 1'000'000;
    sideWork.usage.iterations = std::vector{side};
    struct Case {
        const char *name;
        double logged;
        std::vector<ResponseEntry> entries;
        const char *text;
    };
    // A logged cost above 0 is shown as it is, though the million tokens would come to $3.00 by
    // list price. With 0 or -1 the text is worked out from the entries: a priced part gives an
    // estimate that names the models left out.
    const Case cases[] = {
        {"logged costs win", 0.4, {entry(1'000'000, QStringLiteral("claude-sonnet-4-5"))}, "$0.40"},
        {"priced and unpriced", 0,
         {entry(1'000'000, QStringLiteral("claude-sonnet-4-5")), entry(5, QStringLiteral("mystery-model"))},
         "≈ $3.00 at API list prices (without mystery-model)"},
        {"no model at all", 0, {entry(5, std::nullopt)}, "no price for unknown model"},
        {"side work alone is no priced response", -1, {sideWork}, "no price for mystery-model"},
        {"nothing", 0, {}, "–"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(costText(c.logged, c.entries), QString::fromUtf8(c.text));
    }
}

TEST(SessionInfoRows, ModelsAndMarkers)
{
    std::vector<ChatMessage> messages;
    // 199 of 200 are 99.5%, and the other 0.5% falls below 1. The pointer from constData() lives
    // until the end of the statement, long enough because response() copies the text.
    for (int i = 0; i < 199; ++i)
        messages.push_back(response(QByteArray::number(i).constData(), 1, 1, QStringLiteral("big")));
    messages.push_back(response("small", 1, 1, QStringLiteral("small")));
    EXPECT_EQ(statisticRows(messages, std::nullopt).value(kModels), QStringLiteral("big (100%), small (<1%)"))
        << "shares printed with %.0f (99.5 as 100), below 1 as <1";

    // The two c lines share an id and count as one, with the error of the first, so five markers
    // give four.
    const std::vector<ChatMessage> markers{marker("a", std::nullopt), marker("b", std::nullopt),
                                           marker("c", QStringLiteral("rate_limit")), marker("c", std::nullopt),
                                           marker("d", QStringLiteral("overloaded_error"))};
    EXPECT_EQ(notFromModelText(markers), QStringLiteral("2 no reply needed, 1 overloaded error, 1 usage limit"));
    EXPECT_EQ(notFromModelText({}), QStringLiteral("–"));
}

TEST(SessionInfoRows, Span)
{
    // The argument is in seconds. Minutes are cut, not rounded, so 3599 stays at 59 min; from 3600
    // on the text gives hours with one decimal, and 5450 / 3600 = 1.51 becomes 1.5.
    EXPECT_EQ(spanText(0), QStringLiteral("0 min"));
    EXPECT_EQ(spanText(59 * 60 + 59), QStringLiteral("59 min"));
    EXPECT_EQ(spanText(60 * 60), QStringLiteral("1.0 h"));
    EXPECT_EQ(spanText(90 * 60 + 50), QStringLiteral("1.5 h"));
}

TEST(SessionInfoRows, SubagentsLine)
{
    const std::vector<ChatMessage> main{response("a", 10, 1, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_main"))};
    const std::vector<std::vector<ChatMessage>> none;
    EXPECT_EQ(statisticRows(main, std::nullopt, &none).value(kSubagents), QStringLiteral("none"));
    // The copy of msg_main already counts in the session and is left out, so the output is 200,
    // not 201. The second transcript is empty but still counted. 1000 input tokens at $3 and 200
    // output tokens at $15 per million make $0.006, shown as $0.01.
    const std::vector<std::vector<ChatMessage>> two{
        {response("s", 1000, 200, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_sub")),
         response("copy", 10, 1, QStringLiteral("claude-sonnet-4-5"), QStringLiteral("msg_main"))},
        {}};
    EXPECT_EQ(statisticRows(main, std::nullopt, &two).value(kSubagents),
              QStringLiteral("2 transcripts · in 1.0K, out 200 · ≈ $0.01"));
}

} // namespace
} // namespace kestrune
