#pragma once

#include <QAbstractScrollArea>
#include <QMarginsF>
#include <QRectF>

#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

// What a chat list asks of its owner: how many rows, how tall each is, and the widgets that show them.
class ChatListSource {
public:
    virtual ~ChatListSource();
    [[nodiscard]] virtual int rowCount() const = 0;
    // Answered from caches or estimates; called for every row on a reload, so it must not lay out text.
    [[nodiscard]] virtual qreal heightOfRow(int row) = 0;
    // A new row widget; the list reparents it to its viewport and reuses it for other rows.
    [[nodiscard]] virtual QWidget *makeRowWidget() = 0;
    // Fills a (new or reused) row widget for a row about to become visible.
    virtual void configureRowWidget(QWidget *widget, int row) = 0;
};

// A vertical list of rows of differing heights in which only the visible rows have widgets, taken from a pool
// and reused as the reader scrolls. Row heights come from the source and are kept in a prefix-sum table, so
// finding the rows in a rectangle is a binary search. Heights change only when the owner says so, in batches;
// rows change only after a common prefix, so the widgets, heights and scroll position above it stay.
// Geometry is in "table" coordinates: row 0 starts at y 0; the visible rect starts at scrollOrigin(), which
// lies between -top inset and the end of the content (plus bottom inset). Thread: main only.
class ChatListView final : public QAbstractScrollArea {
public:
    explicit ChatListView(QWidget *parent = nullptr);
    ~ChatListView() override;

    void setSource(ChatListSource *source);
    // Vertical space between rows; each row's rect is its height plus this, the widget centred in it.
    void setRowSpacing(qreal spacing);
    [[nodiscard]] qreal rowSpacing() const { return m_spacing; }
    // Room above the first row and below the last one that scrolling can reach (left and right unused).
    void setContentInsets(QMarginsF insets);
    [[nodiscard]] QMarginsF contentInsets() const { return m_insets; }

    // Where a reload lays the rows out: where the origin stands, or at the end.
    enum class Place { Origin, End };
    // Forgets every row and widget assignment and asks the source again; then lays out the rows at place.
    void reloadData(Place place = Place::Origin);
    // Asks the source again for these rows' heights. With an anchor row, that row's top stays where it is on
    // screen (the origin moves by its shift); without one the origin stays and only the content moves.
    void noteHeightsChanged(std::span<const int> rows, std::optional<int> anchorRow = std::nullopt);
    void noteAllHeightsChanged(std::optional<int> anchorRow = std::nullopt);
    // The rows from first on changed: removed rows out, inserted rows in (asked from the source). Rows before
    // first keep their widgets and heights; the origin stays.
    void replaceRows(int first, int removed, int inserted);

    [[nodiscard]] int rowCount() const { return int(m_heights.size()); }
    // The height last answered for a row (its rect without the spacing).
    [[nodiscard]] qreal heightOfRow(int row) const { return m_heights[std::size_t(row)]; }
    // Row rect in table coordinates: the row's height plus the spacing.
    [[nodiscard]] QRectF rectOfRow(int row) const;
    // The row whose rect holds y; -1 when y is outside every row.
    [[nodiscard]] int rowAt(qreal y) const;
    // The rows the rect touches, as [first, last]; none when it touches no row.
    [[nodiscard]] std::optional<std::pair<int, int>> rowsInRect(const QRectF &rect) const;
    [[nodiscard]] std::optional<std::pair<int, int>> visibleRows() const { return rowsInRect(visibleRect()); }
    // The whole list's height: the sum of the row rects.
    [[nodiscard]] qreal tableHeight() const { return m_tops.back(); }
    [[nodiscard]] qreal tableWidth() const;
    // The part of the table on screen.
    [[nodiscard]] QRectF visibleRect() const;

    [[nodiscard]] qreal scrollOrigin() const { return m_origin; }
    // y limited to what scrolling can reach: [-top inset, max(-top inset, table + bottom inset - height)].
    [[nodiscard]] qreal constrainedOrigin(qreal y) const;
    // Scrolls so that the visible rect starts at y, constrained.
    void scrollToOrigin(qreal y);
    void scrollToEnd();

    // The widget showing a row, without making one; null when the row has none.
    [[nodiscard]] QWidget *widgetForRow(int row) const;
    // The row a widget shows; -1 when it shows none (pooled, or not ours).
    [[nodiscard]] int rowForWidget(const QWidget *widget) const;
    // Makes, configures and places the widgets of the visible rows now (normally done on every change).
    void layoutRows();

    // Called after the viewport's width changed, with the new width.
    std::function<void(qreal width)> onWidthChanged;
    // Called after the origin moved, for whatever reason.
    std::function<void()> onScrolled;

protected:
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    // A reading view's keys: Page Up/Down and Space (with Shift: back) by a page, the arrows by a step,
    // Home and End (also with Ctrl) to the start and the end. Keys that a row's text does not use reach here.
    void keyPressEvent(QKeyEvent *event) override;
    // The focus ring, while the list or a row in it has the keyboard focus.
    void paintEvent(QPaintEvent *event) override;

private:
    // The origin that shows the end of the content, unconstrained.
    [[nodiscard]] qreal endOrigin() const;
    void rebuildTops(std::size_t from);
    void updateScrollBar();
    void setOrigin(qreal y);
    void recycleRowsFrom(int first);
    void recycle(int row);
    [[nodiscard]] bool holdsFocus() const;

    ChatListSource *m_source = nullptr;
    qreal m_spacing = 0;
    QMarginsF m_insets;
    std::vector<qreal> m_heights;
    std::vector<qreal> m_tops{0}; // m_tops[i] = top of row i; one more entry than rows: the table height
    qreal m_origin = 0;
    qreal m_laidOutWidth = -1;
    std::unordered_map<int, QWidget *> m_rowWidgets; // visible row -> widget
    std::vector<QWidget *> m_pool;
    bool m_settingScrollBar = false;
    bool m_layingOut = false;
    bool m_layoutAgain = false;
};

} // namespace kestrune
