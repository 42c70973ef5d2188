/*
 * Lays out and paints tables whose cells may span columns and rows. The header and body are first
 * resolved into one grid of placed cells; column widths are measured from it and squeezed to the
 * available width, and row heights follow from the text wrapped at those widths. Measuring, hit
 * rectangles and painting each rebuild the same grid, so they agree as long as they get the same
 * table, spans and metrics. The attachment keeps the last metrics behind a mutex, so that the box
 * is normally painted with the measurements that sized it.
 */
#include "render/table_view.h"

#include "render/chat_font_settings.h"
#include "render/text_color.h"
#include "render/text_layout.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrune {

namespace TableBlockView {

namespace {

constexpr qreal kCellPadding = 2 * kHorizontalPadding;
constexpr qreal kRowPadding = 2 * kVerticalPadding;

qsizetype columnCount(std::span<const AttributedText> header, std::span<const Row> rows)
{
    qsizetype count = qsizetype(header.size());
    for (const Row &row : rows)
        count = std::max(count, qsizetype(row.size()));
    return count;
}

// A cell in the grid: where it starts and how far it reaches. Places that no cell covers (the end of a short
// row) are cells without text, so that the grid stays whole.
struct Placed {
    qsizetype index; // -1 for a place without a cell
    const AttributedText *text;
    std::size_t row;
    std::size_t column;
    std::size_t rows;
    std::size_t columns;
};

// Row 0 is the header and body row i is grid row i + 1. The result points into header and rows,
// which must outlive it. The index also advances over cells that are skipped, because spans and
// highlights count those too: under a header of two cells, the first body cell has index 2.
std::vector<Placed> placedCells(std::span<const AttributedText> header, std::span<const Row> rows, Spans spans,
                                std::size_t columnCount)
{
    const std::size_t rowCount = rows.size() + 1;
    std::vector<Placed> placed;
    std::vector<std::vector<bool>> taken(rowCount, std::vector<bool>(columnCount));
    qsizetype index = 0;
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::span<const AttributedText> cells = r == 0 ? header : std::span<const AttributedText>(rows[r - 1]);
        for (std::size_t c = 0; c < cells.size(); ++c, ++index) {
            const TableBlock::CellSpan span = std::size_t(index) < spans.size() ? spans[std::size_t(index)]
                                                                                : TableBlock::CellSpan{};
            // A span below 1 marks a cell covered by another. The check of taken also drops a cell
            // whose place an earlier span has claimed.
            if (span.columns < 1 || span.rows < 1 || c >= columnCount || taken[r][c])
                continue;
            // Spans are cut at the table's edge, which keeps the loops below inside taken: a span
            // of 3 starting at column 2 of 4 covers 2 columns.
            const std::size_t columns = std::min(std::size_t(span.columns), columnCount - c);
            const std::size_t rowsCovered = std::min(std::size_t(span.rows), rowCount - r);
            placed.push_back({index, &cells[c], r, c, rowsCovered, columns});
            for (std::size_t y = r; y < r + rowsCovered; ++y) {
                for (std::size_t x = c; x < c + columns; ++x)
                    taken[y][x] = true;
            }
        }
    }
    // This waits until all cells are placed, since a gap at the end of a short row may be covered
    // by a cell spanning down from above.
    for (std::size_t r = 0; r < rowCount; ++r) {
        for (std::size_t c = 0; c < columnCount; ++c) {
            if (!taken[r][c])
                placed.push_back({-1, nullptr, r, c, 1, 1});
        }
    }
    return placed;
}

// The text width of a cell over its columns: the padding between them belongs to it too.
qreal spannedWidth(const Placed &cell, std::span<const qreal> columnWidths)
{
    // A cell over three columns gains the two paddings between them; its own outer padding is not
    // included.
    qreal width = kCellPadding * qreal(cell.columns - 1);
    for (std::size_t j = cell.column; j < cell.column + cell.columns; ++j)
        width += columnWidths[j];
    return width;
}

// Single-column cells go first, so that a spanning cell asks only for what its columns still lack.
// If a two-column cell lacks 30, each column grows by 15, and later spanning cells see the wider
// columns.
std::vector<qreal> naturalColumnWidths(const std::vector<Placed> &cells, std::size_t n)
{
    std::vector<qreal> widths(n, kMinimumColumnWidth);
    for (const Placed &cell : cells) {
        if (cell.text && cell.columns == 1)
            widths[cell.column] = std::max(widths[cell.column], std::ceil(boundingSize(*cell.text).width()));
    }
    // A wide spanning cell widens its columns evenly.
    for (const Placed &cell : cells) {
        if (!cell.text || cell.columns == 1)
            continue;
        const qreal missing = std::ceil(boundingSize(*cell.text).width()) - spannedWidth(cell, widths);
        if (missing > 0) {
            for (std::size_t j = cell.column; j < cell.column + cell.columns; ++j)
                widths[j] += missing / qreal(cell.columns);
        }
    }
    return widths;
}

// The widths must be final, because the text wraps at them. As with columns, cells of one row set
// the heights first and taller spanning cells add the rest: over two rows of 30, a cell needing 75
// makes the second 45.
std::vector<qreal> measuredRowHeights(const std::vector<Placed> &cells, std::span<const qreal> columnWidths, std::size_t rowCount,
                              qreal minimum)
{
    std::vector<qreal> heights(rowCount, minimum + kRowPadding);
    const auto textHeight = [&](const Placed &cell) {
        return std::ceil(boundingSize(*cell.text, spannedWidth(cell, columnWidths)).height()) + kRowPadding;
    };
    for (const Placed &cell : cells) {
        if (cell.text && cell.rows == 1)
            heights[cell.row] = std::max(heights[cell.row], textHeight(cell));
    }
    // A tall cell over several rows makes the last of them taller.
    for (const Placed &cell : cells) {
        if (!cell.text || cell.rows == 1)
            continue;
        const qreal have = std::accumulate(heights.begin() + qsizetype(cell.row),
                                           heights.begin() + qsizetype(cell.row + cell.rows), 0.0);
        heights[cell.row + cell.rows - 1] += std::max(0.0, textHeight(cell) - have);
    }
    return heights;
}

// The rectangle includes the cell's padding and is relative to the table's top left corner.
QRectF placedRect(const Placed &cell, std::span<const qreal> columnWidths, std::span<const qreal> rowHeights)
{
    qreal x = 0;
    for (std::size_t j = 0; j < cell.column; ++j)
        x += columnWidths[j] + kCellPadding;
    const qreal y = std::accumulate(rowHeights.begin(), rowHeights.begin() + qsizetype(cell.row), 0.0);
    const qreal height = std::accumulate(rowHeights.begin() + qsizetype(cell.row),
                                         rowHeights.begin() + qsizetype(cell.row + cell.rows), 0.0);
    return QRectF(x, y, spannedWidth(cell, columnWidths) + kCellPadding, height);
}

void drawCell(QPainter &painter, const AttributedText &cell, QPointF origin, qreal width, const TextPalette &palette,
              const TableCellHighlights &highlights, qsizetype index)
{
    if (cell.isEmpty())
        return;
    AttributedText text = cell;
    if (const auto it = highlights.constFind(index); it != highlights.cend()) {
        AttributedTextBuilder marked(cell);
        for (const auto &[start, length] : *it) {
            // Hits from an older rendering may no longer fit the text.
            if (start < 0 || length <= 0 || start + length > cell.length())
                continue;
            // Only the background changes, so the marked text wraps just as it was measured.
            marked.updateAttributes(start, length, [](TextAttributes &attributes) {
                attributes.background = TextColor{ColorRole::FindHighlight};
            });
        }
        text = marked.take();
    }
    TextBlockLayout layout(text, palette);
    layout.layout(width);
    layout.draw(painter, origin);
}

} // namespace

qreal naturalWidth(std::span<const AttributedText> header, std::span<const Row> rows, Spans spans)
{
    const qsizetype n = columnCount(header, rows);
    if (n < 1)
        return 0;
    const auto widths = naturalColumnWidths(placedCells(header, rows, spans, std::size_t(n)), std::size_t(n));
    return std::accumulate(widths.begin(), widths.end(), 0.0) + kCellPadding * qreal(n);
}

// Columns are settled from narrowest to widest, each offered an equal share of what is left; what
// a narrow one does not use goes to the wider ones. With 300 available after padding and a minimum
// below the shares, 50, 100 and 300 become 50, 100 and 150. No column grows, and the total can
// exceed maxWidth when the minimum widths do not fit.
std::vector<qreal> fitColumnWidths(std::vector<qreal> widths, qreal maxWidth)
{
    const qreal n = qreal(widths.size());
    if (std::accumulate(widths.begin(), widths.end(), 0.0) + kCellPadding * n <= maxWidth)
        return widths;
    std::vector<std::size_t> order(widths.size());
    std::iota(order.begin(), order.end(), 0);
    // The order is fixed before the loop starts to change the widths it is sorted by.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    qreal available = maxWidth - kCellPadding * n;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const qreal share = available / qreal(order.size() - k);
        qreal &width = widths[order[k]];
        // The share can fall below the minimum, even below zero in a very narrow space; the column
        // then keeps the minimum, or its own width if that is smaller.
        width = std::min(std::max(share, kMinimumColumnWidth), width);
        available -= width;
    }
    return widths;
}

Metrics metrics(std::span<const AttributedText> header, std::span<const Row> rows, qreal maxWidth, Spans spans)
{
    const qsizetype n = columnCount(header, rows);
    if (n < 1)
        return {};
    const auto cells = placedCells(header, rows, spans, std::size_t(n));
    Metrics result;
    result.columnWidths = fitColumnWidths(naturalColumnWidths(cells, std::size_t(n)), maxWidth);
    // A row without text still gets this height plus the row padding.
    const qreal minimum = ChatFontSettings::current().size + 4;
    result.rowHeights = measuredRowHeights(cells, result.columnWidths, rows.size() + 1, minimum);
    const qreal width = std::accumulate(result.columnWidths.begin(), result.columnWidths.end(), 0.0)
        + kCellPadding * qreal(n);
    const qreal height = std::accumulate(result.rowHeights.begin(), result.rowHeights.end(), 0.0);
    result.size = QSizeF(width, height);
    return result;
}

// Gives nothing for a covered cell or an index past the last one. Negative indexes are refused
// first, since -1 would match the places without a cell. The widths and heights must come from
// metrics of the same table and spans.
std::optional<QRectF> cellRect(qsizetype index, std::span<const AttributedText> header, std::span<const Row> rows,
                               std::span<const qreal> columnWidths, std::span<const qreal> rowHeights, Spans spans)
{
    if (index < 0 || rowHeights.size() < rows.size() + 1)
        return std::nullopt;
    for (const Placed &cell : placedCells(header, rows, spans, columnWidths.size())) {
        if (cell.index == index)
            return placedRect(cell, columnWidths, rowHeights);
    }
    return std::nullopt;
}

void draw(QPainter &painter, const TableBlock &table, const Metrics &metrics, const TextPalette &palette,
          const TableCellHighlights &highlights)
{
    // Metrics with too few rows would be read past their end below.
    if (metrics.columnWidths.empty() || metrics.rowHeights.size() < table.rows.size() + 1)
        return;
    const qreal width = metrics.size.width();
    const qreal height = metrics.size.height();
    const QRectF bounds(0, 0, width, height);
    QPainterPath outline;
    outline.addRoundedRect(bounds, kCornerRadius, kCornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps the clip the caller has set, while the shading is cut to the rounded
    // corners.
    painter.setClipPath(outline, Qt::IntersectClip);

    const std::size_t columns = metrics.columnWidths.size();
    const std::size_t rows = table.rows.size() + 1;
    // The lines are collected and stroked after the loop; otherwise the shading of a later cell
    // would paint over those of its neighbours.
    QPainterPath grid;
    for (const Placed &cell : placedCells(table.header, table.rows, table.spans, columns)) {
        const QRectF rect = placedRect(cell, metrics.columnWidths, metrics.rowHeights);
        // The header is shaded, then every second body row starting with the second; a cell over several
        // rows takes the shade of its first.
        if (cell.row == 0 || cell.row % 2 == 0) {
            QColor shade(Qt::black);
            shade.setAlphaF(cell.row == 0 ? kHeaderShade : kAlternateShade);
            painter.fillRect(rect, shade);
        }
        if (cell.text) {
            drawCell(painter, *cell.text, rect.topLeft() + QPointF(kHorizontalPadding, kVerticalPadding),
                     rect.width() - kCellPadding, palette, highlights, cell.index);
        }
        // Each cell draws the lines on its right and below it, inside the table.
        if (cell.column + cell.columns < columns) {
            grid.moveTo(rect.topRight());
            grid.lineTo(rect.bottomRight());
        }
        if (cell.row + cell.rows < rows) {
            grid.moveTo(rect.bottomLeft());
            grid.lineTo(rect.bottomRight());
        }
    }
    const QPen pen(palette.color(ColorRole::Separator), kLineWidth);
    painter.strokePath(grid, pen);
    painter.restore();

    // The restore above has dropped the rounded clip, so the border is stroked without being cut
    // by it, and the antialiasing hint must be set again.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath border;
    border.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.strokePath(border, pen);
    painter.restore();
}

} // namespace TableBlockView

// Only the last width is remembered, and one less than half a point away reuses it: after 400, a
// request for 400.3 is answered from the cache and one for 401 is measured.
TableBlockView::Metrics TableAttachment::metrics(qreal maxWidth) const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cachedMetrics && std::abs(m_cachedMetrics->first - maxWidth) < 0.5)
            return m_cachedMetrics->second;
    }
    // Measured outside the lock: measuring is the slow part, and two measurements give the same answer.
    auto measured = TableBlockView::metrics(m_table.header, m_table.rows, maxWidth, m_table.spans);
    std::lock_guard lock(m_mutex);
    m_cachedMetrics = std::pair(maxWidth, measured);
    return measured;
}

QSizeF TableAttachment::size(qreal lineWidth) const
{
    return metrics(lineWidth).size;
}

void TableAttachment::draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const
{
    draw(painter, rect, palette, {});
}

void TableAttachment::draw(QPainter &painter, const QRectF &rect, const TextPalette &palette,
                           const TableCellHighlights &highlights) const
{
    // Drawn with the metrics that sized the box; measuring again for the box's own width could wrap differently.
    std::optional<TableBlockView::Metrics> tableMetrics;
    {
        // The metrics are copied out so that no lock is held while painting. The fallback runs
        // after this block because metrics takes the same mutex.
        std::lock_guard lock(m_mutex);
        if (m_cachedMetrics)
            tableMetrics = m_cachedMetrics->second;
    }
    if (!tableMetrics)
        tableMetrics = metrics(rect.width());
    painter.save();
    // The table is painted from the origin, so the painter is moved to the box first.
    painter.translate(rect.topLeft());
    TableBlockView::draw(painter, m_table, *tableMetrics, palette, highlights);
    painter.restore();
}

} // namespace kestrune
