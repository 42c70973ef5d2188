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

std::vector<qreal> naturalColumnWidths(std::span<const AttributedText> header, std::span<const Row> rows, qsizetype n)
{
    std::vector<qreal> widths(std::size_t(n), kMinimumColumnWidth);
    const auto widen = [&](std::span<const AttributedText> cells) {
        for (std::size_t j = 0; j < cells.size(); ++j)
            widths[j] = std::max(widths[j], std::ceil(boundingSize(cells[j]).width()));
    };
    widen(header);
    for (const Row &row : rows)
        widen(row);
    return widths;
}

qreal rowHeight(std::span<const AttributedText> cells, const std::vector<qreal> &columnWidths, qreal minimum)
{
    qreal height = minimum;
    for (std::size_t j = 0; j < cells.size() && j < columnWidths.size(); ++j)
        height = std::max(height, std::ceil(boundingSize(cells[j], columnWidths[j]).height()));
    return height + kRowPadding;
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

qreal naturalWidth(std::span<const AttributedText> header, std::span<const Row> rows)
{
    const qsizetype n = columnCount(header, rows);
    if (n < 1)
        return 0;
    const auto widths = naturalColumnWidths(header, rows, n);
    return std::accumulate(widths.begin(), widths.end(), 0.0) + kCellPadding * qreal(n);
}

std::vector<qreal> fitColumnWidths(std::vector<qreal> widths, qreal maxWidth)
{
    const qreal n = qreal(widths.size());
    if (std::accumulate(widths.begin(), widths.end(), 0.0) + kCellPadding * n <= maxWidth)
        return widths;
    std::vector<std::size_t> order(widths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    qreal available = maxWidth - kCellPadding * n;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const qreal share = available / qreal(order.size() - k);
        qreal &width = widths[order[k]];
        width = std::min(std::max(share, kMinimumColumnWidth), width);
        available -= width;
    }
    return widths;
}

Metrics metrics(std::span<const AttributedText> header, std::span<const Row> rows, qreal maxWidth)
{
    const qsizetype n = columnCount(header, rows);
    if (n < 1)
        return {};
    Metrics result;
    result.columnWidths = fitColumnWidths(naturalColumnWidths(header, rows, n), maxWidth);
    const qreal minimum = ChatFontSettings::current().size + 4;
    result.rowHeights.push_back(rowHeight(header, result.columnWidths, minimum));
    for (const Row &row : rows)
        result.rowHeights.push_back(rowHeight(row, result.columnWidths, minimum));
    const qreal width = std::accumulate(result.columnWidths.begin(), result.columnWidths.end(), 0.0)
        + kCellPadding * qreal(n);
    const qreal height = std::accumulate(result.rowHeights.begin(), result.rowHeights.end(), 0.0);
    result.size = QSizeF(width, height);
    return result;
}

std::optional<QRectF> cellRect(qsizetype index, std::span<const AttributedText> header, std::span<const Row> rows,
                               std::span<const qreal> columnWidths, std::span<const qreal> rowHeights)
{
    if (index < 0)
        return std::nullopt;
    qreal y = 0;
    const auto cellsOfRow = [&](std::size_t row) -> qsizetype {
        return row == 0 ? qsizetype(header.size()) : qsizetype(rows[row - 1].size());
    };
    for (std::size_t row = 0; row <= rows.size(); ++row) {
        if (row >= rowHeights.size())
            continue;
        const qsizetype cells = cellsOfRow(row);
        if (index < cells) {
            if (std::size_t(index) >= columnWidths.size())
                return std::nullopt;
            qreal x = 0;
            for (qsizetype j = 0; j < index; ++j)
                x += columnWidths[std::size_t(j)] + kCellPadding;
            return QRectF(x, y, columnWidths[std::size_t(index)] + kCellPadding, rowHeights[row]);
        }
        index -= cells;
        y += rowHeights[row];
    }
    return std::nullopt;
}

void draw(QPainter &painter, const TableBlock &table, const Metrics &metrics, const TextPalette &palette,
          const TableCellHighlights &highlights)
{
    if (metrics.columnWidths.empty() || metrics.rowHeights.empty())
        return;
    const qreal width = metrics.size.width();
    const qreal height = metrics.size.height();
    const QRectF bounds(0, 0, width, height);
    QPainterPath outline;
    outline.addRoundedRect(bounds, kCornerRadius, kCornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(outline, Qt::IntersectClip);

    qreal y = 0;
    for (std::size_t row = 0; row < metrics.rowHeights.size(); ++row) {
        const qreal rowHeight = metrics.rowHeights[row];
        // The header is shaded, then every second body row starting with the second.
        if (row == 0 || row % 2 == 0) {
            QColor shade(Qt::black);
            shade.setAlphaF(row == 0 ? kHeaderShade : kAlternateShade);
            painter.fillRect(QRectF(0, y, width, rowHeight), shade);
        }
        y += rowHeight;
    }

    qreal x = 0;
    for (std::size_t j = 0; j < metrics.columnWidths.size(); ++j) {
        if (j < table.header.size())
            drawCell(painter, table.header[j], QPointF(x + kHorizontalPadding, kVerticalPadding),
                     metrics.columnWidths[j], palette, highlights, qsizetype(j));
        x += metrics.columnWidths[j] + kCellPadding;
    }
    y = metrics.rowHeights[0];
    qsizetype base = qsizetype(table.header.size());
    for (std::size_t r = 0; r < table.rows.size() && r + 1 < metrics.rowHeights.size(); ++r) {
        const Row &row = table.rows[r];
        x = 0;
        for (std::size_t j = 0; j < metrics.columnWidths.size(); ++j) {
            if (j < row.size())
                drawCell(painter, row[j], QPointF(x + kHorizontalPadding, y + kVerticalPadding),
                         metrics.columnWidths[j], palette, highlights, base + qsizetype(j));
            x += metrics.columnWidths[j] + kCellPadding;
        }
        y += metrics.rowHeights[r + 1];
        base += qsizetype(row.size());
    }

    QPainterPath grid;
    y = 0;
    for (std::size_t row = 0; row + 1 < metrics.rowHeights.size(); ++row) {
        y += metrics.rowHeights[row];
        grid.moveTo(0, y);
        grid.lineTo(width, y);
    }
    x = 0;
    for (std::size_t j = 0; j + 1 < metrics.columnWidths.size(); ++j) {
        x += metrics.columnWidths[j] + kCellPadding;
        grid.moveTo(x, 0);
        grid.lineTo(x, height);
    }
    const QPen pen(palette.color(ColorRole::Separator), kLineWidth);
    painter.strokePath(grid, pen);
    painter.restore();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath border;
    border.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.strokePath(border, pen);
    painter.restore();
}

} // namespace TableBlockView

TableBlockView::Metrics TableAttachment::metrics(qreal maxWidth) const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cachedMetrics && std::abs(m_cachedMetrics->first - maxWidth) < 0.5)
            return m_cachedMetrics->second;
    }
    // Measured outside the lock: measuring is the slow part, and two measurements give the same answer.
    auto measured = TableBlockView::metrics(m_table.header, m_table.rows, maxWidth);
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
        std::lock_guard lock(m_mutex);
        if (m_cachedMetrics)
            tableMetrics = m_cachedMetrics->second;
    }
    if (!tableMetrics)
        tableMetrics = metrics(rect.width());
    painter.save();
    painter.translate(rect.topLeft());
    TableBlockView::draw(painter, m_table, *tableMetrics, palette, highlights);
    painter.restore();
}

} // namespace kestrune
