#pragma once

#include "render/attributed_text.h"

#include <QPointF>
#include <QRectF>
#include <QTextLayout>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

// Lays a diff text out for one width. Every paragraph is a row whose lines break after any character at
// its paragraph's indents, drawn in the font and colour of its first character. All rows are measured at
// once when the width changes, by arithmetic for rows of printable ASCII in a monospaced font (nearly
// every row of a diff) and with a text layout for the rest; a row's lines are laid out for drawing only
// when asked, so a diff of ten thousand lines opens and scrolls without laying all of it out.
// Thread: one owner at a time (the diff view's main thread).
class DiffTextLayout final {
public:
    // Above the first row and below the last.
    static constexpr qreal kVerticalInset = 6;

    struct Row {
        qsizetype start = 0;  // of the paragraph in the text
        qsizetype length = 0; // without its "\n"
        qreal top = 0;
        qreal height = 0;
        int lineCount = 1;
        bool ascii = false;   // printable ASCII only: measured by arithmetic when its font is monospaced
    };

    DiffTextLayout();
    ~DiffTextLayout();
    DiffTextLayout(const DiffTextLayout &) = delete;
    DiffTextLayout &operator=(const DiffTextLayout &) = delete;

    void setText(AttributedText text);
    [[nodiscard]] const AttributedText &text() const { return m_text; }
    // Measures every row for the width when it differs from the last one.
    void setWidth(qreal width);
    [[nodiscard]] qreal width() const { return m_width; }
    // Both insets and every row.
    [[nodiscard]] qreal height() const;

    [[nodiscard]] qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    [[nodiscard]] const Row &row(qsizetype index) const { return m_rows[std::size_t(index)]; }
    [[nodiscard]] const TextAttributes &attributes(qsizetype row) const;
    // The row's background rectangle: the whole width, every line of the row.
    [[nodiscard]] QRectF rowRect(qsizetype row) const;
    // The rows that meet [top, bottom): first and one past the last.
    [[nodiscard]] std::pair<qsizetype, qsizetype> rowsBetween(qreal top, qreal bottom) const;
    // The row at y, clamped to the first and last row; -1 without rows.
    [[nodiscard]] qsizetype rowAt(qreal y) const;

    // The row's lines, placed at the row's indents with y 0 at the row's top. Kept for rows drawn lately.
    [[nodiscard]] const QTextLayout &layout(qsizetype row);
    // The text position nearest to a point.
    [[nodiscard]] qsizetype positionAt(QPointF point);

private:
    struct Metrics {
        qreal advance = 0; // of every character
        qreal lineHeight = 0;
    };
    // The metrics of a font in which every character has one advance and nothing is shaped; none
    // for any other font. Remembered for the last font asked about, as rows come in long runs of one.
    [[nodiscard]] const std::optional<Metrics> &monospacedMetrics(const QFont &font);
    [[nodiscard]] int columnsFor(qreal indent, const Metrics &metrics) const;
    [[nodiscard]] QFont fontOf(const TextAttributes &attributes) const;
    void layOut(QTextLayout &layout, const Row &row, const TextAttributes &attributes);

    AttributedText m_text;
    std::vector<Row> m_rows;
    qreal m_width = -1;
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    std::optional<QFont> m_lastFont;
    std::optional<Metrics> m_lastMetrics;
};

} // namespace kestrune
