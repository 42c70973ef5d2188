#include "render/table_view.h"

#include "render/chat_font_settings.h"
#include "render/markdown_renderer.h"
#include "render/text_color.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using TableBlockView::Row;

std::vector<AttributedText> cells(std::initializer_list<const char *> texts)
{
    std::vector<AttributedText> result;
    for (const char *text : texts)
        result.emplace_back(QString::fromUtf8(text));
    return result;
}

TEST(TableBlockView, NaturalWidthHasAMinimumColumnWidth)
{
    const auto header = cells({"a", "b"});
    EXPECT_EQ(TableBlockView::naturalWidth(header, {}), 2 * (30 + 16));
    EXPECT_EQ(TableBlockView::naturalWidth({}, {}), 0);
    EXPECT_TRUE(TableBlockView::metrics({}, {}, 500).isEmpty());
    // A wide cell widens its column to its rounded-up text width.
    const std::vector<Row> rows{cells({"a rather long cell text"})};
    const qreal width = TableBlockView::naturalWidth(header, rows);
    EXPECT_GT(width, 2 * (30 + 16));
    EXPECT_EQ(width, std::ceil(width));
}

TEST(TableBlockView, FitsWideColumnsIntoTheLine)
{
    struct Case {
        const char *name;
        std::vector<qreal> natural;
        qreal maxWidth;
        std::vector<qreal> fitted;
    };
    const Case cases[] = {
        {"fits already", {40, 60}, 132, {40, 60}},
        {"narrow column keeps its width", {40, 300, 500}, 448, {40, 180, 180}},
        {"equal widths keep their order", {500, 40, 500}, 448, {180, 40, 180}},
        {"never below the minimum", {100, 100, 100}, 60, {30, 30, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TableBlockView::fitColumnWidths(c.natural, c.maxWidth), c.fitted);
    }
    // Twenty columns in a 300 point line stay at the minimum and overflow the line.
    std::vector<AttributedText> twenty(20, AttributedText(QStringLiteral("x")));
    const auto metrics = TableBlockView::metrics(twenty, {}, 300);
    EXPECT_EQ(metrics.columnWidths, std::vector<qreal>(20, 30));
    EXPECT_EQ(metrics.size.width(), 920);
}

TEST(TableBlockView, RowHeightsHaveAMinimumAndGrowWithWrappedText)
{
    const auto header = cells({"h1", "h2"});
    const std::vector<Row> rows{cells({"short"}),
                                cells({"x", "many words that will wrap over several lines in a narrow column"})};
    const auto metrics = TableBlockView::metrics(header, rows, 200);
    ASSERT_EQ(metrics.rowHeights.size(), 3u);
    const qreal minimum = ChatFontSettings::current().size + 4 + 10;
    EXPECT_GE(metrics.rowHeights[0], minimum);
    EXPECT_EQ(metrics.rowHeights[1], metrics.rowHeights[0]);
    EXPECT_GT(metrics.rowHeights[2], 2 * minimum);
    EXPECT_EQ(metrics.size.height(), metrics.rowHeights[0] + metrics.rowHeights[1] + metrics.rowHeights[2]);
}

TEST(TableBlockView, CellRectanglesCountOnlyExistingCells)
{
    const auto header = cells({"a", "b", "c"});
    const std::vector<Row> rows{cells({"1"}), cells({"2", "3"})};
    const std::vector<qreal> widths{30, 40, 50};
    const std::vector<qreal> heights{20, 25, 30};
    struct Case {
        qsizetype index;
        std::optional<QRectF> rect;
    };
    const Case cases[] = {
        {0, QRectF(0, 0, 46, 20)},  {1, QRectF(46, 0, 56, 20)}, {3, QRectF(0, 20, 46, 25)},
        {5, QRectF(46, 45, 56, 30)}, {6, std::nullopt},          {-1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(TableBlockView::cellRect(c.index, header, rows, widths, heights), c.rect);
    }
}

TEST(TableAttachment, ReusesMetricsWhileTheWidthMovesLessThanHalfAPoint)
{
    const std::vector<Row> rows{cells({"a long cell that does not fit", "another long cell that does not fit"})};
    TableBlock block;
    block.header = cells({"one", "two"});
    block.rows = rows;
    const TableAttachment attachment(block);
    const auto first = attachment.metrics(200);
    EXPECT_EQ(attachment.metrics(200.3), first);
    // Measured afresh, 200.3 would give other column widths: the equality above came from the cache.
    EXPECT_NE(TableBlockView::metrics(block.header, block.rows, 200.3), first);
    EXPECT_NE(attachment.metrics(220), first);
    EXPECT_EQ(attachment.sourceText(), block.markdownSource);
}

int grey(const QImage &image, QPointF point)
{
    return qGray(image.pixel(point.toPoint()));
}

TEST(TableBlockView, PaintsShadingRulesAndTextWhereTheMetricsSay)
{
    const auto blocks = renderMarkdown(QStringLiteral(
        "| Name | Value | Note |\n|---|---|---|\n| alpha | 1 | first |\n| beta | 2 | second |\n| gamma | 3 | third |"));
    ASSERT_EQ(blocks.size(), 1u);
    const TableBlock &table = blocks[0].asTable()->table;
    const auto metrics = TableBlockView::metrics(table.header, table.rows, 600);
    ASSERT_EQ(metrics.rowHeights.size(), 4u);

    QImage image(metrics.size.toSize() + QSize(20, 20), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(10, 10);
    TableBlockView::draw(painter, table, metrics, TextPalette::light());
    painter.end();

    const auto cell = [&](qsizetype index) {
        return TableBlockView::cellRect(index, table.header, table.rows, metrics.columnWidths, metrics.rowHeights)
            ->translated(10, 10);
    };
    // A point in a cell's right padding, away from text and rules.
    const auto padding = [&](qsizetype index) {
        const QRectF rect = cell(index);
        return QPointF(rect.right() - 4, rect.center().y());
    };
    EXPECT_LT(grey(image, padding(1)), 250);       // header shaded
    EXPECT_EQ(grey(image, padding(4)), 255);       // first body row plain
    const int secondBody = grey(image, padding(7)); // second body row lightly shaded
    EXPECT_LT(secondBody, 255);
    EXPECT_GT(secondBody, grey(image, padding(1)));
    EXPECT_EQ(grey(image, padding(10)), 255);

    // Rules: between rows and between columns, darker than the cell beside them.
    const QRectF second = cell(4);
    EXPECT_LT(grey(image, QPointF(second.center().x(), second.top())), 255);
    EXPECT_LT(grey(image, QPointF(second.left(), second.center().y())), 255);
    // Outside the table nothing is drawn.
    EXPECT_EQ(grey(image, QPointF(5, 5)), 255);
    EXPECT_EQ(grey(image, QPointF(image.width() - 5, image.height() - 5)), 255);

    // Each cell's text is drawn inside its own padding box.
    for (qsizetype index = 0; index < 12; ++index) {
        SCOPED_TRACE(index);
        const QRect text = cell(index).adjusted(8, 5, -8, -5).toAlignedRect();
        int darkest = 255;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        EXPECT_LT(darkest, 128);
    }
}

// A spanning cell is one box: its text lays out over all its columns, no rule crosses it, and find places
// its hits in the whole box; covered cells have no box.
TEST(TableBlockView, SpanningCellsAreOneBox)
{
    const auto blocks = renderMarkdown(QStringLiteral(
        "| a | b | c |\n|---|---|---|\n| a rather long text over two columns || y |\n| z | 1 | ^ |"));
    const TableBlock &table = blocks[0].asTable()->table;
    ASSERT_FALSE(table.spans.empty());
    const auto metrics = TableBlockView::metrics(table.header, table.rows, 600, table.spans);
    const auto rect = [&](qsizetype index) {
        return TableBlockView::cellRect(index, table.header, table.rows, metrics.columnWidths, metrics.rowHeights,
                                        table.spans);
    };
    const QRectF wide = *rect(3);
    EXPECT_DOUBLE_EQ(wide.left(), rect(6)->left());
    EXPECT_DOUBLE_EQ(wide.right(), rect(7)->right());
    EXPECT_FALSE(rect(4));
    // y spans two rows, the caret's row too.
    EXPECT_DOUBLE_EQ(rect(5)->bottom(), rect(7)->bottom());
    EXPECT_FALSE(rect(8));
    // The long text needs one line only: its two columns share its width.
    EXPECT_EQ(metrics.rowHeights[1], metrics.rowHeights[2]);
    EXPECT_EQ(TableBlockView::naturalWidth(table.header, table.rows, table.spans), metrics.size.width());

    QImage image(metrics.size.toSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TableBlockView::draw(painter, table, metrics, TextPalette::light());
    painter.end();
    // No rule between the two columns of the wide cell (there is one in the row below it), nor between the
    // two rows of y, which is shaded as one cell; the rule below the wide cell is there.
    const qreal between = rect(6)->right();
    const auto ruled = [&](QPointF at, QPointF beside) { return grey(image, at) < grey(image, beside); };
    EXPECT_TRUE(ruled(QPointF(between, rect(6)->bottom() - 3), QPointF(between - 4, rect(6)->bottom() - 3)));
    EXPECT_FALSE(ruled(QPointF(between, wide.bottom() - 3), QPointF(between - 4, wide.bottom() - 3)));
    const QRectF y = *rect(5);
    EXPECT_EQ(grey(image, QPointF(y.center().x(), wide.bottom())), 255);
    EXPECT_EQ(grey(image, QPointF(y.center().x(), y.bottom() - 3)), 255);
    EXPECT_TRUE(ruled(QPointF(wide.left() + 4, wide.bottom()), QPointF(wide.left() + 4, wide.bottom() - 3)));
}

TEST(TableBlockView, HighlightsFindHitsInTheirCell)
{
    const auto blocks = renderMarkdown(QStringLiteral("| a | b |\n|---|---|\n| needle | hay |"));
    const TableBlock &table = blocks[0].asTable()->table;
    const auto metrics = TableBlockView::metrics(table.header, table.rows, 400);
    const auto paint = [&](const TableCellHighlights &highlights) {
        QImage image(metrics.size.toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        TableBlockView::draw(painter, table, metrics, TextPalette::light(), highlights);
        return image;
    };
    const QImage plain = paint({});
    // Ranges beyond the text are skipped, not drawn.
    const QImage marked = paint({{2, {{0, 3}, {4, 100}}}});
    const QRectF hit = *TableBlockView::cellRect(2, table.header, table.rows, metrics.columnWidths, metrics.rowHeights);
    const QRectF other = *TableBlockView::cellRect(3, table.header, table.rows, metrics.columnWidths, metrics.rowHeights);
    const auto yellowish = [](const QImage &image, QRectF rect) {
        int count = 0;
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y)
            for (int x = int(rect.left()); x < int(rect.right()); ++x) {
                const QColor color = image.pixelColor(x, y);
                count += color.red() > 200 && color.green() > 200 && color.blue() < 150;
            }
        return count;
    };
    EXPECT_EQ(yellowish(plain, hit), 0);
    EXPECT_GT(yellowish(marked, hit), 20);
    EXPECT_EQ(yellowish(marked, other), 0);
}

} // namespace
} // namespace kestrune
