/*
 * Shows a long column of rows while giving widgets only to those in view. Heights come from the
 * source and are summed into m_tops, from which positions and hit tests are answered. m_origin,
 * the table position at the viewport's top, is the exact scroll position; the scroll bar holds a
 * rounded copy. Changes update heights, then tops, then the scroll bar, and end in layoutRows(),
 * which pools the widgets of rows that left and places the visible ones.
 */
#include "app/chat_list_view.h"

#include "app/theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// Changes of width or origin up to half a pixel do not count as a resize or a scroll.
constexpr qreal kTolerance = 0.5;
// A configuration that changes heights again while rows are placed re-runs the placement; this bounds it.
constexpr int kMaxLayoutPasses = 4;
// Also the strip that stays in view when paging, as the page step is the viewport height less
// this.
constexpr int kScrollStep = 20;

} // namespace

ChatListSource::~ChatListSource() = default;

ChatListView::ChatListView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went with the content would change the width, and with it every row height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(kScrollStep);
    // The reader's keys come here, also when the row that held the focus scrolls away.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The focus ring also shows while a widget inside a row has the focus, and the list gets no
    // focus event of its own for that, so it watches the whole application.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (old == this || now == this || isAncestorOf(old) || isAncestorOf(now))
            viewport()->update();
    });
}

ChatListView::~ChatListView() = default;

void ChatListView::setSource(ChatListSource *source)
{
    m_source = source;
    reloadData();
}

void ChatListView::setRowSpacing(qreal spacing)
{
    m_spacing = spacing;
    rebuildTops(0);
    updateScrollBar();
    layoutRows();
}

void ChatListView::setContentInsets(QMarginsF insets)
{
    m_insets = insets;
    updateScrollBar();
    setOrigin(constrainedOrigin(m_origin));
}

void ChatListView::reloadData(Place place)
{
    // Recycled before the heights are replaced, so each row shown next is configured afresh.
    recycleRowsFrom(0);
    const int count = m_source ? m_source->rowCount() : 0;
    m_heights.resize(std::size_t(count));
    for (int row = 0; row < count; ++row)
        m_heights[std::size_t(row)] = m_source->heightOfRow(row);
    rebuildTops(0);
    updateScrollBar();
    setOrigin(constrainedOrigin(place == Place::End ? endOrigin() : m_origin));
}

void ChatListView::noteHeightsChanged(std::span<const int> rows, std::optional<int> anchorRow)
{
    if (anchorRow && (*anchorRow < 0 || *anchorRow >= rowCount()))
        anchorRow.reset();
    // Taken before the tops are rebuilt, to keep the anchor still on screen. With the anchor at
    // 500 and the origin at 450, a row above growing by 80 moves them to 580 and 530, so the
    // anchor stays 50 below the top.
    const qreal anchorTop = anchorRow ? m_tops[std::size_t(*anchorRow)] : 0;
    auto first = m_heights.size();
    for (const int row : rows) {
        if (row < 0 || row >= rowCount() || !m_source)
            continue;
        const qreal height = m_source->heightOfRow(row);
        if (height != m_heights[std::size_t(row)]) {
            m_heights[std::size_t(row)] = height;
            first = std::min(first, std::size_t(row));
        }
    }
    if (first == m_heights.size())
        return;
    rebuildTops(first);
    updateScrollBar();
    qreal origin = m_origin;
    if (anchorRow)
        origin += m_tops[std::size_t(*anchorRow)] - anchorTop;
    const qreal constrained = constrainedOrigin(origin);
    // setOrigin() lays the rows out itself; when the position stays, the rows must still be placed
    // at their new tops.
    if (std::abs(constrained - m_origin) > kTolerance)
        setOrigin(constrained);
    else
        layoutRows();
}

void ChatListView::noteAllHeightsChanged(std::optional<int> anchorRow)
{
    std::vector<int> rows(m_heights.size());
    for (std::size_t row = 0; row < rows.size(); ++row)
        rows[row] = int(row);
    noteHeightsChanged(rows, anchorRow);
}

void ChatListView::replaceRows(int first, int removed, int inserted)
{
    Q_ASSERT(first >= 0 && first + removed <= rowCount());
    // The source must already hold its new rows when this is called: 10 rows with 2 removed and 3
    // inserted means it reports 11.
    Q_ASSERT(!m_source || m_source->rowCount() == rowCount() - removed + inserted);
    // Rows before first keep their widgets; from there on the row numbers shift, so those widgets
    // are released.
    recycleRowsFrom(first);
    const auto begin = m_heights.begin() + first;
    m_heights.erase(begin, begin + removed);
    std::vector<qreal> added(std::size_t(std::max(inserted, 0)));
    for (int index = 0; index < inserted; ++index)
        added[std::size_t(index)] = m_source ? m_source->heightOfRow(first + index) : 0;
    // The position is worked out again because erase() invalidated the earlier iterator.
    m_heights.insert(m_heights.begin() + first, added.begin(), added.end());
    rebuildTops(std::size_t(first));
    updateScrollBar();
    setOrigin(constrainedOrigin(m_origin));
}

// The row must exist, since the entry after it is read too. The rectangle includes the spacing: a
// height of 40 with spacing 6 gives 46.
QRectF ChatListView::rectOfRow(int row) const
{
    const auto index = std::size_t(row);
    return {0, m_tops[index], tableWidth(), m_tops[index + 1] - m_tops[index]};
}

// The last entry of m_tops is the end of the table, not a row, and is left out of the search. With
// tops 0, 50 and 120, y 49 is row 0 and y 50 is row 1; the spacing counts towards its row.
int ChatListView::rowAt(qreal y) const
{
    if (m_heights.empty() || y < 0 || y >= tableHeight())
        return -1;
    // The last top not past y.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return int(it - m_tops.begin()) - 1;
}

std::optional<std::pair<int, int>> ChatListView::rowsInRect(const QRectF &rect) const
{
    if (m_heights.empty() || rect.height() <= 0 || rect.bottom() <= 0 || rect.top() >= tableHeight())
        return std::nullopt;
    const int first = rowAt(std::max<qreal>(rect.top(), 0));
    // The bottom edge itself belongs to the next row, which the rect does not touch.
    const int last = rowAt(std::min(rect.bottom(), tableHeight()) - 1e-6);
    if (first < 0 || last < first)
        return std::nullopt;
    return std::pair{first, last};
}

qreal ChatListView::tableWidth() const
{
    return viewport()->width();
}

QRectF ChatListView::visibleRect() const
{
    return {0, m_origin, qreal(viewport()->width()), qreal(viewport()->height())};
}

qreal ChatListView::constrainedOrigin(qreal y) const
{
    const qreal lowest = -m_insets.top();
    // A list shorter than the viewport has one legal origin. With a table of 300, insets of 10 and
    // a viewport of 600, the sum is -290, so highest becomes -10, equal to lowest, and std::clamp
    // gets a valid range.
    const qreal highest = std::max(lowest, tableHeight() + m_insets.bottom() - viewport()->height());
    return std::clamp(y, lowest, highest);
}

void ChatListView::scrollToOrigin(qreal y)
{
    setOrigin(constrainedOrigin(y));
}

void ChatListView::scrollToEnd()
{
    setOrigin(constrainedOrigin(endOrigin()));
}

// Can lie below the lowest legal origin for a short list, so callers pass it through
// constrainedOrigin().
qreal ChatListView::endOrigin() const
{
    return tableHeight() + m_insets.bottom() - viewport()->height();
}

QWidget *ChatListView::widgetForRow(int row) const
{
    const auto it = m_rowWidgets.find(row);
    return it == m_rowWidgets.end() ? nullptr : it->second;
}

int ChatListView::rowForWidget(const QWidget *widget) const
{
    for (const auto &[row, rowWidget] : m_rowWidgets) {
        if (rowWidget == widget)
            return row;
    }
    return -1;
}

void ChatListView::layoutRows()
{
    // Configuring a row can change heights and lead back here. The nested call only leaves a note,
    // and the running pass starts over with the new tops instead of having m_rowWidgets rearranged
    // by a second pass.
    if (m_layingOut) {
        m_layoutAgain = true;
        return;
    }
    m_layingOut = true;
    for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
        m_layoutAgain = false;
        const auto visible = visibleRows();
        // Collected first, because recycle() erases from the map this loop walks.
        std::vector<int> gone;
        for (const auto &[row, widget] : m_rowWidgets) {
            if (!visible || row < visible->first || row > visible->second)
                gone.push_back(row);
        }
        for (const int row : gone)
            recycle(row);
        if (!visible || !m_source)
            break;
        const int width = viewport()->width();
        for (int row = visible->first; row <= visible->second && !m_layoutAgain; ++row) {
            auto *&widget = m_rowWidgets[row];
            const bool fresh = widget == nullptr;
            if (fresh) {
                if (m_pool.empty()) {
                    widget = m_source->makeRowWidget();
                    widget->setParent(viewport());
                } else {
                    widget = m_pool.back();
                    m_pool.pop_back();
                }
            }
            // Half the spacing goes above the row and half below: top 100, spacing 6 and origin 80
            // put the widget at 23.
            const qreal top = m_tops[std::size_t(row)] + m_spacing / 2 - m_origin;
            widget->setGeometry(0, int(std::lround(top)), width, int(std::ceil(m_heights[std::size_t(row)])));
            // A row that already has its widget is only moved and resized here; its content is not
            // configured again.
            if (fresh) {
                // Configured at its final size, so the widget lays itself out once.
                m_source->configureRowWidget(widget, row);
                widget->show();
            }
        }
        if (!m_layoutAgain)
            break;
    }
    m_layingOut = false;
}

void ChatListView::scrollContentsBy(int, int)
{
    // The list's own writes are rounded, and reading one back would lose the fraction: an origin
    // of 100.4 would become 100.
    if (m_settingScrollBar)
        return;
    // The reader moved the scroll bar (or the wheel did): its whole-point value is the new origin.
    m_origin = constrainedOrigin(verticalScrollBar()->value() - m_insets.top());
    layoutRows();
    if (onScrolled)
        onScrolled();
}

bool ChatListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        const qreal width = viewport()->width();
        updateScrollBar();
        if (std::abs(width - m_laidOutWidth) > kTolerance) {
            // Stored before the callback, so a resize to the same width during it does not
            // announce the width again. The origin is constrained afterwards, against any heights
            // the listener changed.
            m_laidOutWidth = width;
            if (onWidthChanged)
                onWidthChanged(width);
        }
        setOrigin(constrainedOrigin(m_origin));
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ChatListView::keyPressEvent(QKeyEvent *event)
{
    const qreal page = verticalScrollBar()->pageStep();
    const qreal step = verticalScrollBar()->singleStep();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    std::optional<qreal> origin;
    if (event->matches(QKeySequence::MoveToStartOfDocument) || event->matches(QKeySequence::MoveToStartOfLine))
        origin = -m_insets.top();
    else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->matches(QKeySequence::MoveToEndOfLine))
        origin = endOrigin();
    else if (event->matches(QKeySequence::MoveToNextPage))
        origin = m_origin + page;
    else if (event->matches(QKeySequence::MoveToPreviousPage))
        origin = m_origin - page;
    else if (event->matches(QKeySequence::MoveToNextLine))
        origin = m_origin + step;
    else if (event->matches(QKeySequence::MoveToPreviousLine))
        origin = m_origin - step;
    else if (event->key() == Qt::Key_Space && (event->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier)
        origin = m_origin + (shift ? -page : page);
    // Keys that do not scroll, such as Escape, go to the base class, which leaves them for the
    // parent.
    if (!origin) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    scrollToOrigin(*origin);
    event->accept();
}

bool ChatListView::holdsFocus() const
{
    const QWidget *focused = QApplication::focusWidget();
    return focused && (focused == this || isAncestorOf(focused)) && isActiveWindow();
}

void ChatListView::paintEvent(QPaintEvent *)
{
    if (!holdsFocus())
        return;
    QPainter painter(viewport());
    Theme::paintFocusRing(painter, viewport()->rect());
}

// Entries up to from stay as they are, so they must be right already. Heights 40 and 60 with
// spacing 6 give tops 0, 46 and 112.
void ChatListView::rebuildTops(std::size_t from)
{
    m_tops.resize(m_heights.size() + 1);
    from = std::min(from, m_heights.size());
    for (std::size_t row = from; row < m_heights.size(); ++row)
        m_tops[row + 1] = m_tops[row] + m_heights[row] + m_spacing;
}

void ChatListView::updateScrollBar()
{
    const qreal content = tableHeight() + m_insets.top() + m_insets.bottom();
    const int maximum = std::max(0, int(std::ceil(content - viewport()->height())));
    // setRange() may clamp the bar's value and so call scrollContentsBy(); the flag keeps that
    // from moving m_origin. The bar starts at 0 where the origin starts at minus the top inset.
    m_settingScrollBar = true;
    auto *bar = verticalScrollBar();
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, viewport()->height() - kScrollStep));
    bar->setValue(int(std::lround(m_origin + m_insets.top())));
    m_settingScrollBar = false;
}

// Expects an origin already constrained. It lays out even when y is unchanged, since the heights
// may not be, but reports a scroll only for a real move.
void ChatListView::setOrigin(qreal y)
{
    const bool moved = y != m_origin;
    m_origin = y;
    m_settingScrollBar = true;
    verticalScrollBar()->setValue(int(std::lround(m_origin + m_insets.top())));
    m_settingScrollBar = false;
    layoutRows();
    if (moved && onScrolled)
        onScrolled();
}

void ChatListView::recycleRowsFrom(int first)
{
    std::vector<int> rows;
    for (const auto &[row, widget] : m_rowWidgets) {
        if (row >= first)
            rows.push_back(row);
    }
    for (const int row : rows)
        recycle(row);
}

void ChatListView::recycle(int row)
{
    const auto it = m_rowWidgets.find(row);
    if (it == m_rowWidgets.end())
        return;
    // Qt hands the focus of a widget it hides to the next one in the window (the sidebar, whose list the
    // reader's next Page Down would then move): the list keeps it instead.
    if (const QWidget *focused = window()->focusWidget();
        focused && (focused == it->second || it->second->isAncestorOf(focused)))
        setFocus(Qt::OtherFocusReason);
    // The widget waits in the pool as a hidden child of the viewport, which still owns it, until
    // layoutRows() gives it another row.
    it->second->hide();
    m_pool.push_back(it->second);
    m_rowWidgets.erase(it);
}

} // namespace kestrune
