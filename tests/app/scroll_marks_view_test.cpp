#include "app/scroll_marks_view.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

using Kind = ScrollMark::Kind;

// A 400-point high area with a scroll bar on its right and the strip over it; 40 rows of 50 points.
struct Fixture {
    QWidget window;
    QScrollBar *scrollBar = new QScrollBar(Qt::Vertical, &window);
    ScrollMarksView *strip = new ScrollMarksView(&window);
    int rows = 40;
    qreal rowHeight = 50;
    std::vector<int> jumps;

    Fixture()
    {
        window.resize(300, 400);
        scrollBar->setGeometry(300 - 14, 0, 14, 400);
        scrollBar->setRange(0, 1600);
        scrollBar->setPageStep(400);
        strip->setGeometry(300 - ScrollMarksView::kWidth, 0, ScrollMarksView::kWidth, 400);
        strip->setTable({[this] { return rows; }, [this](int row) { return row * rowHeight; },
                         [this] { return rows * rowHeight; }, [] { return qreal(400); }, [] { return QMarginsF(); }},
                        scrollBar);
        strip->onJump = [this](int row) { jumps.push_back(row); };
        window.show();
    }

    QPoint onScrollBar(qreal stripY) const { return QPoint(scrollBar->width() - 3, int(stripY)); }
};

TEST(ScrollMarksView, AClickOnAMarkJumpsAndOthersReachTheScrollBar)
{
    Fixture fixture;
    fixture.strip->setMarks({{10, Kind::Prompt, u"prompt"_s}, {20, Kind::Edit, u"Edited a.txt"_s}, {99, Kind::Prompt, {}}});
    // Row 10 starts a quarter down the 2000-point table: 2 + 0.25 × 396.
    ASSERT_EQ(fixture.strip->markY(fixture.strip->marks()[0]), 101);
    EXPECT_EQ(fixture.strip->markY(fixture.strip->marks()[1]), 200);
    EXPECT_EQ(fixture.strip->markY(fixture.strip->marks()[2]), std::nullopt); // no such row

    QTest::mouseClick(fixture.scrollBar, Qt::LeftButton, {}, fixture.onScrollBar(102));
    QTest::mouseClick(fixture.scrollBar, Qt::LeftButton, {}, fixture.onScrollBar(198));
    EXPECT_EQ(fixture.jumps, (std::vector<int>{10, 20}));
    EXPECT_EQ(fixture.scrollBar->value(), 0);

    // Off every mark, the scroll bar pages down.
    QTest::mouseClick(fixture.scrollBar, Qt::LeftButton, {}, fixture.onScrollBar(300));
    EXPECT_EQ(fixture.jumps.size(), 2u);
    EXPECT_GT(fixture.scrollBar->value(), 0);
}

TEST(ScrollMarksView, AShortTranscriptHasNoTicksAndTakesNoClicks)
{
    Fixture fixture;
    fixture.rows = 4; // 200 points in a 400-point view
    fixture.strip->setMarks({{0, Kind::Prompt, u"prompt"_s}});
    EXPECT_EQ(fixture.strip->markY(fixture.strip->marks()[0]), std::nullopt);
    EXPECT_EQ(fixture.strip->mark(2), std::nullopt);
    QTest::mouseClick(fixture.scrollBar, Qt::LeftButton, {}, fixture.onScrollBar(2));
    EXPECT_TRUE(fixture.jumps.empty());

    // Rows added: the same mark is placed now.
    fixture.rows = 40;
    fixture.strip->refresh();
    EXPECT_EQ(fixture.strip->markY(fixture.strip->marks()[0]), 2);
}

} // namespace
} // namespace kestrune
