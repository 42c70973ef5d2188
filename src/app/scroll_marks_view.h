#pragma once

#include "find/scroll_marks.h"

#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

// The narrow strip along the right edge of the chat, over its vertical scroll bar: a tick for every prompt
// and every tool row that edited files, at the height where the row lies in the whole transcript. Over a
// tick the pointer becomes a hand and a tooltip names the prompt or the files; a click on it jumps to the
// row. The strip itself lets every mouse event through: it watches the scroll bar underneath, takes the
// presses that land on a tick and leaves all others to the scroll bar. The chat view owns and places it
// (width kWidth) and calls refresh() whenever the table's rows or heights change. Thread: main only.
class ScrollMarksView final : public QWidget {
public:
    using Mark = ScrollMark;

    // What the strip needs of the chat's table, all in the table's own coordinates.
    struct Table {
        std::function<int()> rowCount;
        std::function<qreal(int row)> rowTop;
        std::function<qreal()> height;        // of all rows
        std::function<qreal()> visibleHeight; // of the scroll area's viewport
        std::function<QMarginsF()> insets;    // the scroll area's content insets (top and bottom count)
    };

    static constexpr int kWidth = 10;

    explicit ScrollMarksView(QWidget *parent = nullptr);

    // The table and the scroll bar under the strip; either may go away, the strip then shows nothing.
    void setTable(Table table, QWidget *scroller);
    void setMarks(std::vector<Mark> marks);
    [[nodiscard]] const std::vector<Mark> &marks() const { return m_marks; }

    // Draws the ticks again at the places the table's current heights give.
    void refresh();

    // The strip's y of a mark; nothing when the table is gone, has no such row or needs no scrolling.
    [[nodiscard]] std::optional<qreal> markY(const Mark &mark) const;
    // The mark a pointer at the strip's y is on.
    [[nodiscard]] std::optional<Mark> mark(qreal y) const;

    std::function<void(int row)> onJump;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] std::optional<Mark> markUnder(QPointF scrollerPoint) const;

    std::vector<Mark> m_marks;
    Table m_table;
    QPointer<QWidget> m_scroller; // a QWidget: events still arrive while a scroll bar is destroyed
    bool m_handCursor = false;
};

} // namespace kestrune
