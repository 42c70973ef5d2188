#pragma once

#include "render/attributed_text.h"
#include "render/rendered_message.h"

#include <QHash>
#include <QRectF>
#include <QSizeF>

#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QPainter;

namespace kestrune {

class TextPalette;

// Find hits inside a table's cells: cell index (header cells first, then each body row's cells) ->
// UTF-16 ranges (start, length) in that cell's text.
using TableCellHighlights = QHash<qsizetype, std::vector<std::pair<qsizetype, qsizetype>>>;

// The geometry and drawing of a Markdown table: rounded border, shaded header and alternate rows, grid,
// cell texts and find hits. Not a widget: it draws into any QPainter, at the origin, in points; the text
// view places it where its attachment character sits. Column widths come from the cells' natural widths,
// shrunk to the line width when the table is too wide; row heights from the wrapped cell texts.
// Thread: any (pure functions; drawing needs the painter's thread).
namespace TableBlockView {

inline constexpr qreal kMinimumColumnWidth = 30;
inline constexpr qreal kHorizontalPadding = 8; // each side of a cell
inline constexpr qreal kVerticalPadding = 5;   // above and below a cell's text
inline constexpr qreal kCornerRadius = 6;
inline constexpr qreal kLineWidth = 1;
inline constexpr qreal kHeaderShade = 0.06;    // black at this alpha
inline constexpr qreal kAlternateShade = 0.025;

struct Metrics {
    std::vector<qreal> columnWidths; // text width of each column, padding excluded
    std::vector<qreal> rowHeights;   // header row first, padding included
    QSizeF size;                     // the whole table

    [[nodiscard]] bool isEmpty() const { return columnWidths.empty(); }
    bool operator==(const Metrics &) const = default;
};

using Row = std::vector<AttributedText>;
// TableBlock::spans: none means every cell is one column wide and one row high.
using Spans = std::span<const TableBlock::CellSpan>;

// The table's width when nothing constrains it.
[[nodiscard]] qreal naturalWidth(std::span<const AttributedText> header, std::span<const Row> rows, Spans spans = {});
// Column widths (padding excluded) fitted into maxWidth: when the table is too wide, narrow columns keep
// their natural width and the wide ones share what is left evenly, never below the minimum width.
[[nodiscard]] std::vector<qreal> fitColumnWidths(std::vector<qreal> naturalWidths, qreal maxWidth);
// The geometry for a maximum width. A table whose columns cannot fit even at the minimum width stays wider.
[[nodiscard]] Metrics metrics(std::span<const AttributedText> header, std::span<const Row> rows, qreal maxWidth,
                              Spans spans = {});
// The rectangle of one cell (all that it spans), the index counted over the header cells and then each body
// row's cells; nothing for a covered cell.
[[nodiscard]] std::optional<QRectF> cellRect(qsizetype index, std::span<const AttributedText> header,
                                             std::span<const Row> rows, std::span<const qreal> columnWidths,
                                             std::span<const qreal> rowHeights, Spans spans = {});
// Draws the table with its top left corner at (0, 0).
void draw(QPainter &painter, const TableBlock &table, const Metrics &metrics, const TextPalette &palette,
          const TableCellHighlights &highlights = {});

} // namespace TableBlockView

// A table shown inline in text (a table nested in a list or quote, and the tables of the block builder).
// It remembers the metrics of the last width it was asked for. Thread: any (the cache is locked).
class TableAttachment final : public TextAttachment {
public:
    explicit TableAttachment(TableBlock table) : m_table(std::move(table)) {}

    [[nodiscard]] const TableBlock &table() const { return m_table; }
    // The metrics for maxWidth; the last ones while maxWidth moves by less than 0.5 points.
    [[nodiscard]] TableBlockView::Metrics metrics(qreal maxWidth) const;

    // lineWidth: the line's width less the head indent of the attachment's paragraph.
    [[nodiscard]] QSizeF size(qreal lineWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const override;
    // Draws with find hits in the cells.
    void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette,
              const TableCellHighlights &highlights) const;
    [[nodiscard]] QString sourceText() const override { return m_table.markdownSource; }

private:
    TableBlock m_table;
    mutable std::mutex m_mutex;
    mutable std::optional<std::pair<qreal, TableBlockView::Metrics>> m_cachedMetrics;
};

} // namespace kestrune
