/*
 * Builds small diffs by hand, passes them through DiffText::build into the view and checks what is
 * drawn and what is copied. The drawing test renders the view into an image and compares single
 * pixels with the row's fill, at places worked out from the text layout and the gutter's
 * constants. The copying test uses the clipboard and the selection, whose positions are offsets
 * into the view's text.
 */
#include "app/diff_text_view.h"

#include "app/theme.h"
#include "links/diff_text.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

using Kind = CommitDiff::Line::Kind;

QImage grab(DiffTextView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image);
    return image;
}

// Whether any pixel of the row of pixels between x0 and x1 at y differs from colour.
bool differs(const QImage &image, int y, int x0, int x1, QRgb colour)
{
    for (int x = x0; x < x1; ++x) {
        if (image.pixel(x, y) != colour)
            return true;
    }
    return false;
}

TEST(DiffTextView, AWrappedRowHasItsBackgroundUnderEveryLineAndItsNumbersBesideTheFirst)
{
    CommitDiff::File file;
    file.path = QStringLiteral("f.c");
    // Three hundred characters cannot fit on one line of a view 300 pixels wide. Only the new
    // number is set, so the old column stays empty.
    file.lines = {{Kind::Added, QStringLiteral("+") + QString(300, u'x'), std::nullopt, 7}};
    DiffTextView view;
    view.resize(300, 400);
    view.setText(DiffText::build(file));
    const auto &row = view.textLayout().row(0);
    // Three lines or more give the row a middle line as well as a first and a last.
    ASSERT_GE(row.lineCount, 3);

    const QImage image = grab(view);
    const QRgb fill = [&] {
        // The green of the fill over the content background, as drawn at the row's right end.
        return image.pixel(view.viewport()->width() - 2, int(row.top) + 2);
    }();
    EXPECT_NE(fill, Theme::color(ColorRole::ContentBackground, view.palette()).rgba());
    const int lineHeight = int(row.height / row.lineCount);
    const qreal column = DiffText::columnWidth(1);
    // The new numbers stand in the second column: past the margin, the old numbers' column and the
    // gap between the two.
    const int numbersLeft = int(DiffText::kGutterMargin + column + DiffText::kColumnGap);
    const int numbersRight = int(numbersLeft + column) + 1;
    for (int line = 0; line < row.lineCount; ++line) {
        SCOPED_TRACE(line);
        const int top = int(row.top) + line * lineHeight;
        EXPECT_EQ(image.pixel(1, top + lineHeight / 2), fill) << "the fill starts at the left edge";
        EXPECT_EQ(image.pixel(view.viewport()->width() - 2, top + lineHeight / 2), fill);
        bool numberDrawn = false;
        // Leaves out the top and bottom pixel of the line, so that something drawn at the edge of
        // a neighbouring line is not taken for a number.
        for (int y = top + 1; y < top + lineHeight - 1; ++y)
            numberDrawn = numberDrawn || differs(image, y, numbersLeft, numbersRight, fill);
        EXPECT_EQ(numberDrawn, line == 0) << "the new number beside the first line only";
    }
}

TEST(DiffTextView, CopyingGivesTheLinesWithoutTheirNumbers)
{
    CommitDiff::File file;
    file.path = QStringLiteral("f.c");
    file.lines = {{Kind::Hunk, QStringLiteral("@@ -10,2 +10,2 @@"), {}, {}},
                  {Kind::Context, QStringLiteral(" same"), 10, 10},
                  {Kind::Removed, QStringLiteral("-old"), 11, {}},
                  {Kind::Added, QStringLiteral("+new"), {}, 11}};
    DiffTextView view;
    view.resize(400, 300);
    view.setText(DiffText::build(file));
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "@@ -10,2 +10,2 @@\n same\n-old\n+new\n");

    // The end is exclusive: two characters past the start of the added line takes in its plus sign
    // and the n, but not the rest.
    view.setSelection(view.text().string().indexOf(u"-old"), view.text().string().indexOf(u"+new") + 2);
    EXPECT_EQ(view.selectedText(), "-old\n+n");

    view.setText({});
    EXPECT_EQ(view.selection(), (std::pair<qsizetype, qsizetype>(0, 0))) << "a new text drops the selection";
}

} // namespace
