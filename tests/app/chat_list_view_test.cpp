#include "app/chat_list_view.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrune;

namespace {

struct FakeSource final : ChatListSource {
    std::vector<qreal> heights;
    int made = 0;
    std::vector<std::pair<QWidget *, int>> configured;

    int rowCount() const override { return int(heights.size()); }
    qreal heightOfRow(int row) override { return heights[std::size_t(row)]; }
    QWidget *makeRowWidget() override
    {
        ++made;
        return new QLabel;
    }
    void configureRowWidget(QWidget *widget, int row) override { configured.emplace_back(widget, row); }
};

struct ChatListViewTest : testing::Test {
    FakeSource source;
    ChatListView view;

    void SetUp() override
    {
        source.heights.assign(1000, 50);
        view.setRowSpacing(10);
        view.setContentInsets({0, 30, 0, 30});
        view.resize(400, 300);
        view.setSource(&source);
        view.show();
        view.layoutRows();
    }
    int shownWidgets() const
    {
        int count = 0;
        for (int row = 0; row < view.rowCount(); ++row)
            count += view.widgetForRow(row) != nullptr;
        return count;
    }
};

} // namespace

TEST_F(ChatListViewTest, GeometryFollowsTheHeightsAndSpacing)
{
    source.heights[1] = 100;
    view.reloadData();
    EXPECT_EQ(view.tableHeight(), 1000 * 60 + 50);
    EXPECT_EQ(view.rectOfRow(2), QRectF(0, 170, view.tableWidth(), 60));
    struct Case { qreal y; int row; };
    for (const auto c : {Case{-1, -1}, Case{0, 0}, Case{59.9, 0}, Case{60, 1}, Case{169, 1}, Case{170, 2},
                         Case{view.tableHeight(), -1}}) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(view.rowAt(c.y), c.row);
    }
    // The reader starts above the top inset; the end is the table plus the bottom inset.
    EXPECT_EQ(view.scrollOrigin(), -30);
    view.scrollToEnd();
    EXPECT_EQ(view.visibleRect().bottom(), view.tableHeight() + 30);
    view.scrollToOrigin(1e9);
    EXPECT_EQ(view.visibleRect().bottom(), view.tableHeight() + 30);
}

TEST_F(ChatListViewTest, OnlyVisibleRowsHaveWidgetsAndTheyAreReused)
{
    const auto visible = view.visibleRows();
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->first, 0);
    EXPECT_EQ(shownWidgets(), visible->second - visible->first + 1);
    const int madeAtStart = source.made;
    for (qreal y = 0; y < 20000; y += 37)
        view.scrollToOrigin(y);
    EXPECT_LE(source.made, madeAtStart + 1);
    EXPECT_LE(shownWidgets(), 7);
    // Each widget sits in its row's rect, centred in the spacing.
    const auto rows = *view.visibleRows();
    auto *widget = view.widgetForRow(rows.first + 1);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(view.rowForWidget(widget), rows.first + 1);
    EXPECT_EQ(widget->y(), int(view.rectOfRow(rows.first + 1).top() + 5 - view.scrollOrigin()));
    EXPECT_EQ(widget->height(), 50);
    EXPECT_EQ(source.configured.back().second, rows.second);
}

TEST_F(ChatListViewTest, HeightChangesKeepTheAnchorRowStill)
{
    view.scrollToOrigin(600 * 60);
    const int anchor = 602;
    const qreal onScreen = view.rectOfRow(anchor).top() - view.scrollOrigin();
    source.heights[10] = 500;  // above: the content would jump
    source.heights[700] = 500; // below: nothing to correct
    view.noteHeightsChanged(std::vector<int>{10, 700}, anchor);
    EXPECT_EQ(view.rectOfRow(anchor).top() - view.scrollOrigin(), onScreen);
    // Without an anchor the origin stays and the rows move.
    const qreal origin = view.scrollOrigin();
    source.heights[11] = 200;
    view.noteHeightsChanged(std::vector<int>{11});
    EXPECT_EQ(view.scrollOrigin(), origin);
    // A widget of a visible row follows its new height.
    source.heights[anchor] = 80;
    view.noteHeightsChanged(std::vector<int>{anchor}, anchor);
    ASSERT_NE(view.widgetForRow(anchor), nullptr);
    EXPECT_EQ(view.widgetForRow(anchor)->height(), 80);
}

TEST_F(ChatListViewTest, ReplacingRowsAfterAPrefixKeepsTheRowsBeforeIt)
{
    source.heights.assign(5, 50);
    view.reloadData();
    QWidget *kept = view.widgetForRow(1);
    QWidget *replaced = view.widgetForRow(3);
    ASSERT_TRUE(kept && replaced);
    const auto configuredBefore = source.configured.size();
    // Rows 3 and 4 go, three new rows come.
    source.heights = {50, 50, 50, 70, 70, 70};
    view.replaceRows(3, 2, 3);
    EXPECT_EQ(view.rowCount(), 6);
    EXPECT_EQ(view.widgetForRow(1), kept);
    EXPECT_EQ(view.rectOfRow(5).top(), 3 * 60 + 2 * 80);
    // Only rows from the first changed one were configured again.
    for (auto it = source.configured.begin() + qsizetype(configuredBefore); it != source.configured.end(); ++it)
        EXPECT_GE(it->second, 3);
    EXPECT_NE(view.widgetForRow(3), nullptr);
    // A removed widget is pooled: it shows no row.
    source.heights.resize(3);
    view.replaceRows(3, 3, 0);
    EXPECT_EQ(view.rowForWidget(replaced), -1);
    EXPECT_EQ(view.widgetForRow(3), nullptr);
}
