/*
 * Checks what UsageSeries::of derives from a list of messages, namely cost points and the places
 * of compactions among them, and how hoveredIndex maps a horizontal position back to a point.
 * Compactions are stored as indices into the points, so both depend on which messages yield a
 * point.
 */
#include "stats/usage_series.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

ChatMessage response(const char *id, qint64 input, qint64 output, std::optional<QString> responseId = {},
                     std::optional<QString> model = QStringLiteral("claude-sonnet-4-5"), std::optional<double> cost = {})
{
    TokenUsage usage;
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.messageId = std::move(responseId);
    return ChatMessage(QString::fromUtf8(id), MessageRole::Assistant, MessageContent(), Date(1'700'000'000),
                       std::move(model), cost, usage);
}

ChatMessage notice(const char *name)
{
    ContentBlock block;
    block.type = QStringLiteral("kestrune.notice");
    // A null name leaves the block without one, which is a case of its own in the compaction test.
    if (name)
        block.name = QString::fromUtf8(name);
    return ChatMessage(QStringLiteral("notice"), MessageRole::Tool, MessageContent::blocks({block}));
}

TEST(UsageSeries, OnePointPerResponseWithItsCost)
{
    const std::vector<ChatMessage> messages{
        response("a1", 1000, 10, QStringLiteral("msg_a")),
        response("a2", 1000, 10, QStringLiteral("msg_a")),
        response("a3", 1000, 400, QStringLiteral("msg_a")),
        response("logged", 1000, 10, std::nullopt, QStringLiteral("claude-sonnet-4-5"), 0.25),
        response("unpriced", 1000, 10, std::nullopt, QStringLiteral("mystery-model")),
        response("empty", 0, 0),
    };
    const auto series = UsageSeries::of(messages);
    // Six messages give three points: the lines of msg_a share one, and the response with zero
    // counts gets none.
    ASSERT_EQ(series.points.size(), 3u);
    EXPECT_EQ(series.points[0].context, 1000);
    EXPECT_NEAR(series.points[0].cost, (1000 * 3.0 + 400 * 15.0) / 1e6, 1e-12) << "the response's final counts";
    EXPECT_DOUBLE_EQ(series.points[1].cost, 0.25);
    EXPECT_DOUBLE_EQ(series.points[2].cost, 0);
    // The total runs along the series: 0.009, then 0.259, and still 0.259 after the response
    // without a price.
    EXPECT_DOUBLE_EQ(series.points[2].total, series.points[1].total);
    EXPECT_DOUBLE_EQ(series.points[1].total, series.points[0].cost + 0.25);
}

TEST(UsageSeries, CompactionIndices)
{
    const auto r = [](const char *id) { return response(id, 10, 10); };
    struct Case {
        const char *name;
        std::vector<ChatMessage> messages;
        std::vector<qsizetype> compactions;
    };
    // An index is the number of points before the notice, so it names the first response after it.
    // With no later response there is nothing to point at, and the notice is dropped.
    const Case cases[] = {
        {"before the first response", {notice("Conversation compacted"), r("a"), r("b")}, {0}},
        {"two in a row", {r("a"), notice("Conversation compacted"), notice("Conversation compacted"), r("b")}, {1, 1}},
        {"after the last response", {r("a"), r("b"), notice("Conversation compacted")}, {}},
        {"other notices", {r("a"), notice("Rate limited"), notice(nullptr), r("b")}, {}},
        {"plain text never",
         {r("a"), ChatMessage(QStringLiteral("t"), MessageRole::Tool, MessageContent::text(QStringLiteral("Conversation compacted"))),
          r("b")},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsageSeries::of(c.messages).compactions, c.compactions);
    }
}

TEST(UsageSeries, HoveredIndex)
{
    // A plot from x 44, 100 wide (a view of 192 by 100).
    const QSizeF bounds(192, 100);
    struct Case {
        double x;
        qsizetype count;
        std::optional<qsizetype> index;
    };
    // The nearest point is (x - 44) / 100 * (count - 1), rounded. For two points, 93.9 gives 0.499
    // and so 0, while -6.1 gives -0.501, which rounds to -1 and is out of range. A single point
    // yields no index.
    const Case cases[] = {
        {44, 2, 0},         {93.9, 2, 0},       {94, 2, 1} /* the middle: halves away from zero */,
        {144, 2, 1},        {-5, 2, 0} /* less than half a step left */, {-6.1, 2, std::nullopt},
        {194.1, 2, std::nullopt}, {44 + 25, 5, 1},   {44, 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(UsageSeries::hoveredIndex(c.x, bounds, c.count), c.index);
    }
    // The view of 192 leaves a plot of 100, so the margins take 92 and nothing remains here.
    EXPECT_EQ(UsageSeries::hoveredIndex(50, QSizeF(92, 100), 5), std::nullopt) << "a plot without width";
}

} // namespace
} // namespace kestrune
