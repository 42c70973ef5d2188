/*
 * Splits the text into rows at each newline, gives every row a top and height for the current
 * width, and answers hit tests from those by binary search. setText and setWidth both end in the
 * same measuring pass, which needs a width, so rows have no usable geometry until setWidth has
 * been called once. Measuring and drawing must break lines at the same places: both take their
 * column counts from columnsFor and their line height from monospacedMetrics, or both go through
 * layOut. Finished layouts are cached by row index and dropped whenever the text or width changes.
 */
#include "links/diff_text_layout.h"

#include "links/diff_text.h"

#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// Rows laid out for drawing that are kept: a few screens' worth.
constexpr std::size_t kKeptLayouts = 600;
// Widths within this of a whole number of columns still hold that many.
constexpr qreal kColumnTolerance = 1.0 / 64;

// Tabs, control characters and anything beyond "~" are refused, because one character might then
// not take exactly one advance.
bool isPrintableAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// How many lines a row of printable ASCII takes when its first line holds `first` characters and every
// other line `others`. As Qt's own breaking does, the spaces at a break hang past the line's end rather
// than begin the next line.
int asciiLineCount(QStringView text, qsizetype first, qsizetype others)
{
    // The loop body runs at least once, so an empty row still takes one line. For "aaaa  bb" with
    // 4 columns, the first step lands on 4 and skips both spaces to 6, the second passes the end:
    // 2 lines, not 3.
    qsizetype position = 0;
    int lines = 0;
    do {
        position += lines == 0 ? first : others;
        while (position < text.size() && text[position] == u' ')
            ++position;
        ++lines;
    } while (position < text.size());
    return lines;
}

qreal naturalWidth(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the sample never wraps, so the width covers all of it.
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.naturalTextWidth();
}

const ParagraphStyle &styleOf(const TextAttributes &attributes)
{
    static const ParagraphStyle none;
    return attributes.paragraphStyle ? *attributes.paragraphStyle : none;
}

} // namespace

DiffTextLayout::DiffTextLayout() = default;
DiffTextLayout::~DiffTextLayout() = default;

void DiffTextLayout::setText(AttributedText text)
{
    m_text = std::move(text);
    m_rows.clear();
    m_layouts.clear();
    const QString &string = m_text.string();
    // A final newline adds no empty row: "a\n\nb\n" gives rows at 0, 2 and 3, the middle one of
    // length 0.
    qsizetype start = 0;
    while (start < string.size()) {
        qsizetype end = string.indexOf(u'\n', start);
        if (end < 0)
            end = string.size();
        Row row;
        row.start = start;
        row.length = end - start;
        row.ascii = isPrintableAscii(QStringView(string).sliced(start, row.length));
        m_rows.push_back(row);
        start = end + 1;
    }
    const qreal width = m_width;
    // Forgetting the width makes setWidth measure the new rows even though the width is unchanged.
    // Before the first setWidth it is already -1 and measuring waits.
    m_width = -1;
    if (width >= 0)
        setWidth(width);
}

QFont DiffTextLayout::fontOf(const TextAttributes &attributes) const
{
    return attributes.font ? *attributes.font : DiffText::codeFont();
}

const std::optional<DiffTextLayout::Metrics> &DiffTextLayout::monospacedMetrics(const QFont &font)
{
    // A font that failed the test is remembered too, as empty metrics, so it is not sampled again
    // for the next row.
    if (m_lastFont && *m_lastFont == font)
        return m_lastMetrics;
    m_lastFont = font;
    m_lastMetrics.reset();
    if (!(font.styleStrategy() & QFont::PreferNoShaping))
        return m_lastMetrics; // kerning or ligatures would change the widths
    // A narrow and a wide letter must come out exactly as wide as the digits. Sampling 64
    // characters and dividing spreads any rounding of the total over all of them.
    constexpr int kSample = 64;
    const qreal digits = naturalWidth(QString(kSample, u'0'), font);
    if (digits <= 0 || naturalWidth(QString(kSample, u'i'), font) != digits
        || naturalWidth(QString(kSample, u'W'), font) != digits)
        return m_lastMetrics;
    QTextLayout sample(QStringLiteral("0"), font);
    sample.beginLayout();
    const QTextLine line = sample.createLine();
    sample.endLayout();
    m_lastMetrics = Metrics{digits / kSample, line.height()};
    return m_lastMetrics;
}

int DiffTextLayout::columnsFor(qreal indent, const Metrics &metrics) const
{
    // With a width of 704, an indent of 54 and an advance of 6.5, exactly 100 columns fit; the
    // tolerance keeps a quotient of 99.999 from dropping to 99. An indent wider than the view
    // still gives 1, which asciiLineCount needs to move forward.
    return std::max(1, int(std::floor((m_width - indent) / metrics.advance + kColumnTolerance)));
}

void DiffTextLayout::setWidth(qreal width)
{
    // A width below 1 counts as 1, so a stored width is never mistaken for the -1 that means not
    // measured.
    width = std::max<qreal>(width, 1);
    if (width == m_width)
        return;
    m_width = width;
    // The cached layouts were broken for the old width or text.
    m_layouts.clear();
    qreal top = kVerticalInset;
    const SharedAttributes *lastShared = nullptr;
    const TextAttributes *attributes = nullptr;
    for (Row &row : m_rows) {
        row.top = top;
        if (row.start < m_text.length()) {
            const SharedAttributes &shared = m_text.runAt(row.start).shared;
            // Neighbouring rows in the same run share one attributes object, so it is fetched
            // again only when the run changes.
            if (&shared != lastShared) {
                lastShared = &shared;
                attributes = shared.get();
            }
        }
        const TextAttributes &rowAttributes = attributes ? *attributes : *noAttributes();
        const auto &metrics = row.ascii ? monospacedMetrics(fontOf(rowAttributes)) : std::nullopt;
        if (metrics) {
            const ParagraphStyle &style = styleOf(rowAttributes);
            row.lineCount = asciiLineCount(QStringView(m_text.string()).sliced(row.start, row.length),
                                           columnsFor(style.firstLineHeadIndent, *metrics),
                                           columnsFor(style.headIndent, *metrics));
            // Must equal the sum of the steps in y that layOut makes for the same row, or the
            // drawn lines would not fill their row.
            row.height = row.lineCount * metrics->lineHeight;
        } else {
            QTextLayout measured;
            layOut(measured, row, rowAttributes);
            row.lineCount = std::max(1, measured.lineCount());
            if (measured.lineCount() > 0) {
                const QTextLine last = measured.lineAt(measured.lineCount() - 1);
                row.height = last.y() + last.height();
            } else {
                row.height = 0;
            }
        }
        top += row.height;
    }
}

void DiffTextLayout::layOut(QTextLayout &layout, const Row &row, const TextAttributes &attributes)
{
    const QFont font = fontOf(attributes);
    const ParagraphStyle &style = styleOf(attributes);
    layout.setText(m_text.string().mid(row.start, row.length));
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(style.lineBreak == ParagraphStyle::LineBreak::ByCharWrapping
                           ? QTextOption::WrapAnywhere
                           : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const auto &metrics = row.ascii ? monospacedMetrics(font) : std::nullopt;
    layout.beginLayout();
    qreal y = 0;
    for (bool first = true;; first = false) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Only the row's first line takes the first-line indent; wrapped lines take the other, as
        // in setWidth.
        const qreal indent = first ? style.firstLineHeadIndent : style.headIndent;
        // The same break positions as the arithmetic that measured the row.
        if (metrics)
            line.setNumColumns(columnsFor(indent, *metrics));
        else
            line.setLineWidth(std::max<qreal>(1, m_width - indent));
        line.setPosition(QPointF(indent, y));
        y += metrics ? metrics->lineHeight : line.height();
    }
    layout.endLayout();
}

qreal DiffTextLayout::height() const
{
    // The last row's top already includes the upper inset, so it is taken off before both are
    // added. Two rows of 14 end at 34, which gives 28 + 12 = 40.
    const qreal rows = m_rows.empty() ? 0 : m_rows.back().top + m_rows.back().height - kVerticalInset;
    return rows + 2 * kVerticalInset;
}

const TextAttributes &DiffTextLayout::attributes(qsizetype row) const
{
    const qsizetype start = m_rows[std::size_t(row)].start;
    return start < m_text.length() ? m_text.attributesAt(start) : *noAttributes();
}

QRectF DiffTextLayout::rowRect(qsizetype row) const
{
    const Row &r = m_rows[std::size_t(row)];
    return {0, r.top, m_width, r.height};
}

std::pair<qsizetype, qsizetype> DiffTextLayout::rowsBetween(qreal top, qreal bottom) const
{
    // Binary search works because tops and bottoms never decrease from row to row. A row that ends
    // exactly at top, or starts exactly at bottom, is left out.
    const auto first = std::partition_point(m_rows.begin(), m_rows.end(),
                                            [&](const Row &row) { return row.top + row.height <= top; });
    const auto last = std::partition_point(first, m_rows.end(), [&](const Row &row) { return row.top < bottom; });
    return {first - m_rows.begin(), last - m_rows.begin()};
}

qsizetype DiffTextLayout::rowAt(qreal y) const
{
    if (m_rows.empty())
        return -1;
    const auto found = std::partition_point(m_rows.begin(), m_rows.end(),
                                            [&](const Row &row) { return row.top + row.height <= y; });
    // A y below the last row finds the end position, which is brought back to the last row; a y in
    // the upper inset finds row 0.
    return std::min<qsizetype>(found - m_rows.begin(), qsizetype(m_rows.size()) - 1);
}

const QTextLayout &DiffTextLayout::layout(qsizetype row)
{
    auto found = m_layouts.find(row);
    if (found != m_layouts.end())
        return *found->second;
    // The whole cache goes at once when full, so a reference from an earlier call may dangle after
    // this one; use each layout before asking for the next row.
    if (m_layouts.size() >= kKeptLayouts)
        m_layouts.clear();
    auto layout = std::make_unique<QTextLayout>();
    layOut(*layout, m_rows[std::size_t(row)], attributes(row));
    return *m_layouts.emplace(row, std::move(layout)).first->second;
}

qsizetype DiffTextLayout::positionAt(QPointF point)
{
    const qsizetype index = rowAt(point.y());
    if (index < 0)
        return 0;
    const Row &row = m_rows[std::size_t(index)];
    // Only a point in the inset above the first row gets here, since rowAt picks a row ending
    // below y.
    if (point.y() < row.top)
        return row.start;
    const QTextLayout &lines = layout(index);
    if (lines.lineCount() == 0)
        return row.start;
    const qreal y = point.y() - row.top;
    // The last line is the default, for a point at or below the bottom of every line.
    int lineIndex = lines.lineCount() - 1;
    for (int i = 0; i < lines.lineCount(); ++i) {
        if (y < lines.lineAt(i).rect().bottom()) {
            lineIndex = i;
            break;
        }
    }
    // Below the last row the position is the end of the text's last row, whatever x is.
    if (point.y() >= row.top + row.height && index + 1 == rowCount())
        return row.start + row.length;
    return row.start + lines.lineAt(lineIndex).xToCursor(point.x());
}

} // namespace kestrune
