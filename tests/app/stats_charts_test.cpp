/*
 * Drives the statistics widgets with synthetic pointer and key events and checks what they report
 * afterwards: the hovered point, day or slot, the footer text, the click count. Widgets are
 * resized first, because the pointer coordinates sent later are worked out from that size. The
 * default locale is process-wide state, so the test that changes it also resets it.
 */
#include "app/activity_heatmap_view.h"
#include "app/daily_cost_view.h"
#include "app/session_stats_row.h"
#include "app/usage_chart_view.h"

#include <QApplication>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(UsageChartView, HoverFollowsThePointerAndLeavesWithIt)
{
    UsageChartView chart;
    chart.resize(192, 100); // a plot 100 wide from x 44
    chart.show();
    UsageSeries series;
    series.points = {UsagePoint{std::nullopt, 10, 0.1, 0.1}, UsagePoint{std::nullopt, 20, 0.2, 0.3}};
    chart.setSeries(series);
    // The plot runs from x 44 to 144: 60 lies 16 in, nearer the first point, and 140 lies 96 in,
    // nearer the second.
    QTest::mouseMove(&chart, QPoint(60, 50));
    EXPECT_EQ(chart.hovered(), 0);
    QTest::mouseMove(&chart, QPoint(140, 50));
    EXPECT_EQ(chart.hovered(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chart, &leave);
    EXPECT_EQ(chart.hovered(), std::nullopt);
}

TEST(UsageChartView, ReadOut)
{
    // Pinned so that the separators in the expected text don't depend on the machine. A failed
    // EXPECT doesn't end the test, so the reset below still runs.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const UsagePoint point{std::nullopt, 45'200, 0.045, 1.23};
    // The index counts from zero and the label from one, so 11 reads #12. The total so far is the
    // point's last field, and the amount in brackets is the one before it.
    EXPECT_EQ(UsageChartView::readOut(11, point), QStringLiteral("#12 · context 45.2K · $1.23 so far (+$0.045)"));
    QLocale::setDefault(QLocale::system());
}

TEST(ActivityHeatmapView, HoverShowsTheDayInTheFooter)
{
    ActivityHeatmapView heatmap;
    // Room for ten week columns of 14 beside the 30 at the left, which is why the footer speaks of
    // 10 weeks.
    heatmap.resize(30 + 14 * 10, 138);
    heatmap.show();
    const QDate first = heatmap.firstDay();
    heatmap.setDays({{first, DayStats{0, 1, 0, 1, {}}}});
    EXPECT_TRUE(heatmap.footerText().startsWith(QStringLiteral("1 messages in the last 10 weeks")));
    // x 31 is just inside the first column, and y 17 is in its top cell, the first day.
    QTest::mouseMove(&heatmap, QPoint(31, 17));
    EXPECT_EQ(heatmap.hovered(), first);
    EXPECT_TRUE(heatmap.footerText().endsWith(QStringLiteral(" · 1 messages · 0 prompts · 1 sessions · $0.00")));
    QTest::mouseMove(&heatmap, QPoint(31, 5));
    EXPECT_EQ(heatmap.hovered(), std::nullopt) << "the month row";
}

TEST(DailyCostView, HoverPicksTheSlotUnderThePointer)
{
    DailyCostView chart;
    chart.resize(600, 130);
    chart.show();
    QTest::mouseMove(&chart, QPoint(125, 60));
    EXPECT_EQ(chart.hovered(), 12);
    QTest::mouseMove(&chart, QPoint(125, 2));
    EXPECT_EQ(chart.hovered(), 12) << "the height plays no part";
}

TEST(SessionStatsRow, HoverAndClicks)
{
    int clicks = 0;
    SessionStatsRow row(QStringLiteral("A long title"), QStringLiteral("detail"), QStringLiteral("$1.00"));
    row.onClick = [&] { ++clicks; };
    row.resize(300, 40);
    row.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.isHovering());
    QTest::mouseClick(&row, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(&row, Qt::Key_Return);
    EXPECT_EQ(clicks, 2);
}

// A row that nothing opens from must not promise otherwise: no tint under the pointer, no hand, no click.
TEST(SessionStatsRow, ARowThatOpensNothingOffersNothing)
{
    // The colour left of the texts, after the pointer entered or left.
    const auto background = [](SessionStatsRow &row, bool hovering) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&row, hovering ? static_cast<QEvent *>(&enter) : &leave);
        return row.grab().toImage().pixelColor(3, 20);
    };
    for (const bool unavailable : {false, true}) {
        SCOPED_TRACE(unavailable ? "opens nothing" : "opens its session");
        int clicks = 0;
        SessionStatsRow row(QStringLiteral("title"), QStringLiteral("detail"), QStringLiteral("$1.00"));
        row.onClick = [&] { ++clicks; };
        // The click handler stays set, so a count of 0 below shows that the row itself holds
        // clicks back.
        if (unavailable)
            row.setUnavailable(QStringLiteral("its transcript is gone"));
        row.resize(300, 40);
        row.show();
        // C++ doesn't fix which of the two calls runs first; either order works, as each sends its
        // own event before it grabs the pixel.
        EXPECT_EQ(background(row, true) != background(row, false), !unavailable) << "the hover tint";
        EXPECT_EQ(row.cursor().shape(), unavailable ? Qt::ArrowCursor : Qt::PointingHandCursor);
        EXPECT_EQ(row.focusPolicy(), unavailable ? Qt::NoFocus : Qt::TabFocus);
        QTest::mouseClick(&row, Qt::LeftButton);
        QTest::keyClick(&row, Qt::Key_Space);
        EXPECT_EQ(clicks, unavailable ? 0 : 2);
        EXPECT_EQ(row.toolTip(), unavailable ? QStringLiteral("its transcript is gone") : QString());
    }
}

} // namespace
} // namespace kestrune
