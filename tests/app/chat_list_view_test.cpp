/*
 * Drives a ChatListView through a fake row source and checks its row geometry, widget reuse,
 * scroll anchoring, row replacement, keyboard scrolling and focus. The tests edit the source's
 * heights first and only then tell the view, through reloadData, noteHeightsChanged or
 * replaceRows, because the vector sends no signal of its own. They then compare the view's answers
 * with positions worked out from height plus spacing. The fixture shares one source and one view
 * within a test; the focus test builds its own window, since it needs a second widget that could
 * take the keys.
 */
#include "app/chat_list_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrune;

namespace {

struct FakeSource final : ChatListSource {
    std::vector<qreal> heights;
    // Counts the widgets created, not the rows shown, so reuse appears as a count that stops
    // growing while the list scrolls.
    int made = 0;
    // Keeps the configure calls in order, so a test can look at the latest one or at those made
    // after a given moment. The pointers are not owned.
    std::vector<std::pair<QWidget *, int>> configured;

    int rowCount() const override { return int(heights.size()); }
    // The row is not range checked, so the heights must already match the row count the view works
    // with.
    qreal heightOfRow(int row) override { return heights[std::size_t(row)]; }
    QWidget *makeRowWidget() override
    {
        ++made;
        auto *label = new QLabel;
        label->setFocusPolicy(Qt::ClickFocus); // as a row's text takes the focus on a click
        return label;
    }
    void configureRowWidget(QWidget *widget, int row) override { configured.emplace_back(widget, row); }
};

struct ChatListViewTest : testing::Test {
    // Declared before the view, so it is destroyed after the view that was given its address.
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
    // Asks about each row in the list, not just the visible range, so a widget left behind on a
    // row that scrolled away is counted too.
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
    // A row takes its height plus the spacing of 10: 999 rows of 60 and one of 110 make 60050.
    EXPECT_EQ(view.tableHeight(), 1000 * 60 + 50);
    EXPECT_EQ(view.rectOfRow(2), QRectF(0, 170, view.tableWidth(), 60));
    struct Case { qreal y; int row; };
    // A row owns its top edge but not its bottom one. Row 1 covers 60 up to 170, so 169 is still
    // row 1 and 170 is row 2; outside the table the answer is -1.
    for (const auto c : {Case{-1, -1}, Case{0, 0}, Case{59.9, 0}, Case{60, 1}, Case{169, 1}, Case{170, 2},
                         Case{view.tableHeight(), -1}}) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(view.rowAt(c.y), c.row);
    }
    // The reader starts above the top inset; the end is the table plus the bottom inset.
    EXPECT_EQ(view.scrollOrigin(), -30);
    view.scrollToEnd();
    EXPECT_EQ(view.visibleRect().bottom(), view.tableHeight() + 30);
    // An origin far past the end is clamped to the same place scrollToEnd reaches.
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
    // With about 300 pixels in view, the start at -30 shows rows 0 to 4. An origin such as 37 cuts
    // a row at both edges and shows rows 0 to 5, hence the one extra widget allowed.
    EXPECT_LE(source.made, madeAtStart + 1);
    EXPECT_LE(shownWidgets(), 7);
    // Each widget sits in its row's rect, centred in the spacing.
    const auto rows = *view.visibleRows();
    auto *widget = view.widgetForRow(rows.first + 1);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(view.rowForWidget(widget), rows.first + 1);
    EXPECT_EQ(widget->y(), int(view.rectOfRow(rows.first + 1).top() + 5 - view.scrollOrigin()));
    EXPECT_EQ(widget->height(), 50);
    // Scrolling went only downwards, so the last row to be configured is the one at the bottom.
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
    // The anchor starts at 36120 - 36000 = 120. Row 10 grows by 450, so the anchor's top becomes
    // 36570 and the origin has to become 36450.
    EXPECT_EQ(view.rectOfRow(anchor).top() - view.scrollOrigin(), onScreen);
    // Without an anchor the origin stays and the rows move.
    const qreal origin = view.scrollOrigin();
    source.heights[11] = 200;
    view.noteHeightsChanged(std::vector<int>{11});
    EXPECT_EQ(view.scrollOrigin(), origin);
    // A widget of a visible row follows its new height.
    source.heights[anchor] = 80;
    view.noteHeightsChanged(std::vector<int>{anchor}, anchor);
    // Row 11 pushed the anchor down by 150, to 270 on screen, which is still inside the view, so
    // it must have a widget.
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
    // Stored as a count, because an iterator could be invalidated when later calls grow the
    // vector.
    const auto configuredBefore = source.configured.size();
    // Rows 3 and 4 go, three new rows come.
    source.heights = {50, 50, 50, 70, 70, 70};
    // The source already holds the new rows here: from row 3, two are removed and three inserted,
    // so 5 - 2 + 3 = 6.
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

TEST_F(ChatListViewTest, ReadingKeysScrollTheList)
{
    const qreal page = view.verticalScrollBar()->pageStep();
    const qreal step = view.verticalScrollBar()->singleStep();
    const qreal start = -30;
    // The largest origin: the bottom of the view then meets the end of the table plus the bottom
    // inset.
    const qreal end = view.tableHeight() + 30 - view.viewport()->height();
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        qreal from;
        qreal to;
    };
    const Case cases[] = {
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, 1000, 1000 + page},
        {"Page Up", Qt::Key_PageUp, Qt::NoModifier, 1000, 1000 - page},
        {"Space", Qt::Key_Space, Qt::NoModifier, 1000, 1000 + page},
        {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, 1000, 1000 - page},
        {"Down", Qt::Key_Down, Qt::NoModifier, 1000, 1000 + step},
        {"Up", Qt::Key_Up, Qt::NoModifier, 1000, 1000 - step},
        {"Home", Qt::Key_Home, Qt::NoModifier, 1000, start},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, 1000, start},
        {"End", Qt::Key_End, Qt::NoModifier, 1000, end},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 1000, end},
        {"Page Down at the end stays", Qt::Key_PageDown, Qt::NoModifier, end, end},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the origin for each case, so no case depends on where the one before it ended.
        view.scrollToOrigin(c.from);
        QTest::keyClick(&view, Qt::Key(c.key), c.modifiers);
        EXPECT_DOUBLE_EQ(view.scrollOrigin(), c.to);
    }
}

// A row's text holds the focus (the reader clicked into it) while the keys scroll it away: the focus must
// stay in the chat, or the next key moves the list beside it.
TEST(ChatListViewFocus, StaysInTheListWhenTheFocusedRowScrollsAway)
{
    FakeSource source;
    source.heights.assign(200, 50);
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *sidebar = new QListWidget;
    for (int row = 0; row < 100; ++row)
        sidebar->addItem(QString::number(row));
    sidebar->setCurrentRow(0);
    auto *list = new ChatListView;
    layout->addWidget(sidebar);
    layout->addWidget(list);
    list->setSource(&source);
    window.resize(800, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has keyboard focus only while its window is active, so the focus checks below
    // depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    list->layoutRows();
    QWidget *row = list->widgetForRow(1);
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(row->hasFocus());

    // The focus widget is looked up anew for each press, as a real key would go to whichever
    // widget holds the focus by then.
    for (int press = 0; press < 5; ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_GT(list->scrollOrigin(), 4 * list->verticalScrollBar()->pageStep());
    // The sidebar handles Page Down itself, so a press that reached it would move its current row
    // off 0.
    EXPECT_EQ(sidebar->currentRow(), 0);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // isAncestorOf is false for the list itself, so the list is compared separately.
    EXPECT_TRUE(QApplication::focusWidget() == list || list->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->metaObject()->className();
}
