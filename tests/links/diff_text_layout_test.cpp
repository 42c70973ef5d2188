/*
 * Checks that the row sizes DiffTextLayout measures agree with the lines it really lays out, and
 * that points map back to rows and text positions. Qt's own line breaking serves as the
 * independent reference for the number of lines. Text goes in first, then a width; row positions,
 * heights and hit tests are read after both are set.
 */
#include "links/diff_text_layout.h"

#include "links/diff_text.h"

#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = CommitDiff::Line::Kind;

// Makes one Added line per string, numbered from 1. The strings bring their own "+". With lines
// present and no rename or binary flag, no note rows are added, so row i of the layout is string i
// of the input.
AttributedText diffOf(const QStringList &added)
{
    CommitDiff::File file;
    file.path = QStringLiteral("f");
    qint64 number = 1;
    for (const auto &line : added)
        file.lines.push_back({Kind::Added, line, std::nullopt, number++});
    return DiffText::build(file);
}

// Counts what a reader sees as characters, so a surrogate pair such as the emoji below is one
// although it takes two QChars. The finder starts at 0 and returns -1 past the end, which ends the
// loop; an empty text gives 0.
qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The lines that Qt itself makes of the row when it breaks them at the width.
int qtLineCount(const QString &text, qreal firstWidth, qreal otherWidth)
{
    QTextLayout layout(text, DiffText::codeFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    // Each line needs its width before the next is created, because the width decides where the
    // next one starts. An invalid line means that the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(count++ == 0 ? firstWidth : otherWidth);
    layout.endLayout();
    return count;
}

TEST(DiffTextLayout, MeasuredRowsAgreeWithTheirLaidOutLines)
{
    // Printable ASCII with runs of spaces, which hang past a line's end where it breaks.
    QRandomGenerator random(7);
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        QString line = QStringLiteral("+");
        const int length = int(random.bounded(0, 300));
        // About one step in four appends 1 to 29 spaces, the others one visible character. A run
        // of spaces may overshoot the chosen length, and a length of 0 or 1 leaves just the "+".
        while (line.size() < length)
            line += random.bounded(4) == 0 ? QString(int(random.bounded(1, 30)), u' ') : QString(QChar(char16_t(random.bounded(0x21, 0x7f))));
        lines << line;
    }
    lines << QStringLiteral("+\u65e5\u672c\u8a9e\u306e\u884c\u3068 ascii \U0001F600 mixed over a width that wraps it a few times");
    DiffTextLayout layout;
    layout.setText(diffOf(lines));
    ASSERT_EQ(layout.rowCount(), lines.size());
    const QFontMetricsF metrics(DiffText::codeFont());
    // One layout goes through all the widths, so each pass also checks that setWidth replaces the
    // measurements of the previous one.
    for (const qreal width : {60.0, 120.0, 333.3, 641.0, 2000.0}) {
        SCOPED_TRACE(width);
        layout.setWidth(width);
        // Running sum of the row heights: each row has to start exactly where the one before it
        // ends.
        qreal top = DiffTextLayout::kVerticalInset;
        for (qsizetype i = 0; i < layout.rowCount(); ++i) {
            const auto &row = layout.row(i);
            const QTextLayout &laid = layout.layout(i);
            ASSERT_EQ(row.top, top);
            ASSERT_EQ(row.lineCount, laid.lineCount()) << i;
            const qreal indent = layout.attributes(i).paragraphStyle->headIndent;
            for (int l = 0; l < laid.lineCount(); ++l) {
                // What a line shows fits the width (the spaces at its break hang past it); a line holds at
                // least one character, however narrow the view.
                const QTextLine line = laid.lineAt(l);
                QString shown = laid.text().mid(line.textStart(), line.textLength());
                while (shown.endsWith(u' '))
                    shown.chop(1);
                ASSERT_TRUE(graphemes(shown) <= 1 || metrics.horizontalAdvance(shown) <= width - indent + 0.5)
                    << i << " line " << l;
                ASSERT_EQ(laid.lineAt(l).x(), indent) << "continuation lines start at the text indent";
            }
            const QTextLine last = laid.lineAt(laid.lineCount() - 1);
            ASSERT_EQ(row.height, last.y() + last.height()) << i;
            // As many lines as Qt makes when it breaks the row itself: no line is left half empty.
            ASSERT_EQ(row.lineCount, qtLineCount(lines[i], width - indent, width - indent)) << i;
            top += row.height;
        }
        // After the loop top is the bottom edge of the last row, so the total height has the inset
        // once above and once below the rows.
        EXPECT_EQ(layout.height(), top + DiffTextLayout::kVerticalInset);
        EXPECT_EQ(layout.rowRect(3), QRectF(0, layout.row(3).top, width, layout.row(3).height))
            << "a row's background spans the whole width and all of its lines";
    }
}

TEST(DiffTextLayout, FindsRowsAndPositionsByPoint)
{
    DiffTextLayout layout;
    layout.setText(diffOf({QStringLiteral("+first"), QStringLiteral("+second"), QStringLiteral("+third")}));
    layout.setWidth(400);
    const auto &second = layout.row(1);
    using Range = std::pair<qsizetype, qsizetype>;
    // The range is half open: (1, 2) is row 1 alone, and (0, 3) covers all three rows. A span past
    // the last row is cut to the rows that exist.
    EXPECT_EQ(layout.rowsBetween(second.top, second.top + 1), Range(1, 2));
    EXPECT_EQ(layout.rowsBetween(0, 1e6), Range(0, 3));
    // Points above or below the text are clamped to the first or last row, so a caller gets a
    // valid index for them.
    EXPECT_EQ(layout.rowAt(-50), 0);
    EXPECT_EQ(layout.rowAt(1e6), 2);

    const qreal indent = layout.attributes(1).paragraphStyle->firstLineHeadIndent;
    EXPECT_EQ(layout.positionAt({indent - 100, second.top + 1}), second.start) << "the gutter maps to the row's start";
    EXPECT_EQ(layout.positionAt({1000, second.top + 1}), second.start + second.length);
    // One less than the length, because the text ends with a line feed and the position stays in
    // front of it.
    EXPECT_EQ(layout.positionAt({0, 1e6}), layout.text().length() - 1) << "below the rows: the end of the text";
}

} // namespace
} // namespace kestrune
