/*
 * Checks the arithmetic behind the statistics charts: sizes, counts and dates go in, and levels,
 * rectangles, indexes and label texts come out, without anything being drawn. It covers an
 * activity grid by week and weekday, daily cost bars, a bar of model shares with its legend, and
 * ranked bars with a line for the rest. Many expectations sit on a boundary, such as the first
 * width that fits one more week, and so fix rounding and minimum sizes.
 */
#include "stats/chart_geometry.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace ChartGeometry;

TEST(HeatmapGeometry, Thresholds)
{
    struct Case {
        std::vector<qint64> counts;
        Heatmap::Levels levels;
    };
    // For 1 to 8 the thresholds 3, 5 and 7 are items 2, 4 and 6 of the ascending list, counted
    // from zero. Zeros do not count: two of them give the same fallback as an empty list.
    const Case cases[] = {
        {{}, {1, 2, 3}},
        {{0, 0}, {1, 2, 3}},
        {{1, 1, 1, 1}, {1, 1, 1}},
        {{8, 7, 6, 5, 4, 3, 2, 1}, {3, 5, 7}},
        {{9}, {9, 9, 9}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Heatmap::levelThresholds(c.counts), c.levels);

    struct Level {
        qint64 messages;
        Heatmap::Levels levels;
        int level;
    };
    // A count equal to a threshold stays in the lower level: against 3, 5, 7 a 3 is level 1 and a
    // 4 is level 2. With three equal thresholds, levels 2 and 3 drop out.
    const Level levels[] = {
        {0, {1, 2, 3}, 0}, {2, {1, 2, 3}, 2}, {4, {1, 2, 3}, 4}, {1, {1, 1, 1}, 1},
        {2, {1, 1, 1}, 4}, {3, {3, 5, 7}, 1}, {4, {3, 5, 7}, 2}, {8, {3, 5, 7}, 4},
    };
    for (const auto &c : levels) {
        SCOPED_TRACE(c.messages);
        EXPECT_EQ(Heatmap::level(c.messages, c.levels), c.level);
    }
}

TEST(HeatmapGeometry, GridForWidthAndDate)
{
    // Weeks start at x 30 and are 14 wide, so 53 need 30 + 53 * 14 = 772. A width of 80 has room
    // for 3 whole ones but still gets 4.
    EXPECT_EQ(Heatmap::weekCount(80), 4);
    EXPECT_EQ(Heatmap::weekCount(771), 52);
    EXPECT_EQ(Heatmap::weekCount(772), 53);
    EXPECT_EQ(Heatmap::weekCount(5000), 53);

    // Thursday 12 March 2026.
    const QDate today(2026, 3, 12);
    // The week of 12 March starts on Sunday 8 March; three weeks earlier is 15 February.
    EXPECT_EQ(Heatmap::firstDay(today, 4, Qt::Sunday), QDate(2026, 2, 15));
    EXPECT_EQ(Heatmap::firstDay(today, 4, Qt::Monday), QDate(2026, 2, 16));
    const QDate first = Heatmap::firstDay(today, 4, Qt::Sunday);
    EXPECT_EQ(Heatmap::dayAt(first, 3, 4), today) << "the last column is the current week";

    struct Hit {
        QPointF point;
        std::optional<QDate> day;
    };
    // x picks the week and y the weekday: 30 + 14 * 3 and 16 + 14 * 4 is column 3, row 4, so 3 * 7
    // + 4 = 25 days after 15 February, which is 12 March.
    const Hit hits[] = {
        {{30, 16}, first},
        {{43.9, 29.9}, first} /* the gaps belong to the square left of and above them */,
        {{44, 16}, first.addDays(7)},
        {{29, 20}, std::nullopt},
        {{40, 10}, std::nullopt},
        {{30 + 14 * 3, 16 + 14 * 4}, today},
        {{30 + 14 * 3, 16 + 14 * 5}, std::nullopt} /* tomorrow */,
        {{30 + 14 * 4, 16}, std::nullopt},
        {{30, 16 + 14 * 7}, std::nullopt},
    };
    for (const auto &c : hits) {
        SCOPED_TRACE(c.point.x());
        EXPECT_EQ(Heatmap::dayAt(c.point, first, 4, today), c.day);
    }
}

TEST(HeatmapGeometry, FooterCountsOnlyTheShownDays)
{
    const QDate first(2026, 2, 15);
    std::map<QDate, DayStats> days;
    // The day before the first shown one; its 100 messages must stay out of the 7.
    days[first.addDays(-1)] = DayStats{0, 100, 0, 1, {}};
    days[first] = DayStats{0, 3, 0, 1, {}};
    days[first.addDays(10)] = DayStats{0, 4, 0, 1, {}};
    EXPECT_EQ(Heatmap::footer(days, first, 4), QStringLiteral("7 messages in the last 4 weeks"));
    EXPECT_EQ(Heatmap::footer({}, first, 53), QStringLiteral("0 messages in the last year"));
    days[first.addDays(2)] = DayStats{0, 1, 0.5, 1, {}};
    EXPECT_TRUE(Heatmap::hoverText(first.addDays(2), days).endsWith(QStringLiteral(" · 1 messages · 0 prompts · 1 sessions · $0.50")));
    EXPECT_TRUE(Heatmap::hoverText(first.addDays(3), days).endsWith(QStringLiteral(" · no activity")));
}

TEST(DailyCostGeometry, BarsHoverAndLabels)
{
    // Both ends count: 20 days of January, 28 of February and 12 of March make 60.
    const auto days = DailyCost::window(QDate(2026, 3, 12));
    ASSERT_EQ(days.size(), 60u);
    EXPECT_EQ(days.front(), QDate(2026, 1, 12));
    EXPECT_EQ(days.back(), QDate(2026, 3, 12));

    const std::vector<double> none;
    EXPECT_DOUBLE_EQ(DailyCost::scale(none), 0.01);
    const QSizeF bounds(600, 130); // a plot 96 high, slots 10 wide
    EXPECT_EQ(DailyCost::bar(0, 0, 1, bounds, 60), std::nullopt);
    EXPECT_EQ(DailyCost::bar(1, 1, 1, bounds, 60), QRectF(11, 18, 8, 96));
    // 0.0001 of 96 is far below 1, so the height is raised to 2, and the top is at 112 because
    // bars end at 114.
    EXPECT_EQ(DailyCost::bar(2, 0.0001, 1, bounds, 60), QRectF(21, 112, 8, 2)) << "a tiny cost still shows";
    EXPECT_EQ(DailyCost::bar(0, 1, 1, QSizeF(30, 130), 60)->width(), 1) << "a narrow view keeps bars of 1";

    EXPECT_EQ(DailyCost::hoveredIndex(0, 600), 0);
    EXPECT_EQ(DailyCost::hoveredIndex(125, 600), 12);
    EXPECT_EQ(DailyCost::hoveredIndex(599.9, 600), 59);
    EXPECT_EQ(DailyCost::hoveredIndex(600, 600), std::nullopt);
    // -1 / 10 is -0.1, which truncates to 0, while -10.1 gives -1 and falls outside.
    EXPECT_EQ(DailyCost::hoveredIndex(-1, 600), 0) << "truncated towards zero";
    EXPECT_EQ(DailyCost::hoveredIndex(-10.1, 600), std::nullopt);

    EXPECT_DOUBLE_EQ(DailyCost::labelLeft(0, 40, 600, 60), 0);
    // Slot 30 has its middle at 305, and half the label is 20. At the ends the label is pushed
    // back inside, on the right to 600 - 40 = 560.
    EXPECT_DOUBLE_EQ(DailyCost::labelLeft(30, 40, 600, 60), 285);
    EXPECT_DOUBLE_EQ(DailyCost::labelLeft(59, 40, 600, 60), 560);
    EXPECT_DOUBLE_EQ(DailyCost::labelLeft(0, 700, 600, 60), -100) << "wider than the view: ends at its right edge";
}

TEST(ModelShareGeometry, SegmentsSharesAndLegend)
{
    QHash<QString, qint64> five;
    for (int i = 1; i <= 5; ++i)
        five.insert(QStringLiteral("m%1").arg(i), 10 * i);
    const auto named = ModelShare::segments(five);
    ASSERT_EQ(named.size(), 5u);
    EXPECT_EQ(named.front(), (ModelShare::Segment{QStringLiteral("m5"), 50, 0}));
    EXPECT_EQ(named.back().colour, 4);

    auto six = five;
    six.insert(QStringLiteral("m0"), 1);
    // A sixth model adds no segment: the four largest keep their names, and 10 + 1 go together as
    // 11.
    const auto withOther = ModelShare::segments(six);
    ASSERT_EQ(withOther.size(), 5u);
    EXPECT_EQ(withOther.back(), (ModelShare::Segment{QStringLiteral("Other"), 11, -1})) << "the two smallest";

    // QHash has no fixed order, so equal counts need the name to decide.
    const auto tied = ModelShare::segments({{QStringLiteral("b"), 2}, {QStringLiteral("a"), 2}});
    EXPECT_EQ(tied.front().name, QStringLiteral("a"));
    EXPECT_TRUE(ModelShare::segments({{QStringLiteral("a"), 0}}).front().count == 0);

    EXPECT_EQ(ModelShare::sharePercent(1, 3), 33);
    EXPECT_EQ(ModelShare::sharePercent(2, 3), 67);
    EXPECT_EQ(ModelShare::sharePercent(1, 200), 1) << "0.5 rounds away from zero";

    const std::vector<ModelShare::Segment> tiny{{QStringLiteral("a"), 1000, 0}, {QStringLiteral("b"), 1, 1}};
    const auto bar = ModelShare::bar(tiny, 100);
    EXPECT_DOUBLE_EQ(bar[1].second, 2) << "a tiny share still shows";
    EXPECT_GT(bar[1].first + bar[1].second, 100) << "and may run past the view";

    const std::vector<double> widths{40, 40, 120};
    const auto legend = ModelShare::legend(widths, 14, 100);
    EXPECT_EQ(legend[0], QPointF(0, 20));
    EXPECT_EQ(legend[1], QPointF(0, 36)) << "26 + 40 + 14 runs past 100";
    EXPECT_EQ(legend[2], QPointF(0, 52)) << "wider than the view, at the start of its own line";
}

TEST(RankedBarsGeometry, LengthsAndOverflow)
{
    EXPECT_DOUBLE_EQ(RankedBars::nameColumn(100), 45);
    EXPECT_DOUBLE_EQ(RankedBars::nameColumn(1000), 200);
    EXPECT_DOUBLE_EQ(RankedBars::barLength(5, 5, 100), 10) << "the minimum longest bar";
    EXPECT_DOUBLE_EQ(RankedBars::barLength(100, 100, 600), 340);
    EXPECT_DOUBLE_EQ(RankedBars::barLength(1, 100, 600), 3.4);
    // With a longest bar of 340, 1 of 1000 would be 0.34 long; it is raised to 3.
    EXPECT_DOUBLE_EQ(RankedBars::barLength(1, 1000, 600), 3);

    const auto items = [](qint64 ninth, qint64 tenth) {
        std::vector<RankedItem> result;
        for (int i = 0; i < 8; ++i)
            result.push_back({QStringLiteral("s%1").arg(i), 10, std::nullopt});
        result.push_back({QStringLiteral("x"), ninth, std::nullopt});
        result.push_back({QStringLiteral("y"), tenth, std::nullopt});
        return result;
    };
    // The limit of 8 leaves out x and y, and both are counted although y has no uses.
    EXPECT_EQ(RankedBars::overflowText(items(1, 0), 8), QStringLiteral("2 more · 1 use"));
    EXPECT_DOUBLE_EQ(RankedBars::intrinsicHeight(items(1, 0), 8), 180);
    EXPECT_EQ(RankedBars::overflowText(items(2, 3), 8), QStringLiteral("2 more · 5 uses"));
    // With no use among the rest there is neither a text nor a row for it: 8 * 20 = 160 instead of
    // 180.
    EXPECT_EQ(RankedBars::overflowText(items(0, 0), 8), QString());
    EXPECT_DOUBLE_EQ(RankedBars::intrinsicHeight(items(0, 0), 8), 160);
    EXPECT_DOUBLE_EQ(RankedBars::intrinsicHeight({}, 8), 20);
}

} // namespace
} // namespace kestrune
