/*
 * Flattens attributed texts into one searchable string and checks that a match in it leads back to
 * a place on display, with the cell and the range in the cell when it lies in a table. A table or
 * formula is one character on display but several in the search string, so the two offsets drift
 * apart after it. The expectations therefore take matches before, inside and after such
 * attachments, and matches across their borders, which give no hit.
 */
#include "render/find_text.h"

#include "render/image_attachment.h"
#include "render/math_rendering.h"
#include "render/message_block_builder.h"
#include "render/table_view.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Hit = FindText::Hit;
using Range = FindText::Range;

class BoxTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &latex, qreal, QColor, Style) override
    {
        QImage image(int(4 * latex.size()), 8, QImage::Format_ARGB32_Premultiplied);
        // A QImage built from a size alone has uninitialised pixels, so it is filled before use.
        image.fill(Qt::transparent);
        return MathImage{image, 0};
    }
};

TableBlock table2x2()
{
    // Cells count in reading order with the header first: A is 0, B is 1, "1" is 2 and "2" is 3.
    TableBlock table;
    table.header = {AttributedText(QStringLiteral("A")), AttributedText(QStringLiteral("B"))};
    table.rows = {{AttributedText(QStringLiteral("1")), AttributedText(QStringLiteral("2"))}};
    table.markdownSource = QStringLiteral("| A | B |\n|---|---|\n| 1 | 2 |");
    return table;
}

TEST(FindText, PlainTextIsOneSegment)
{
    const FindText find{AttributedText(QStringLiteral("Hello"))};
    EXPECT_EQ(find.string, QStringLiteral("Hello"));
    ASSERT_EQ(find.segments.size(), 1u);
    EXPECT_EQ(find.segments[0], (FindText::Segment{{0, 5}, FindText::Text{0}}));
    EXPECT_EQ(find.hit({1, 3}), (Hit{{1, 3}, std::nullopt, std::nullopt}));

    const FindText empty{AttributedText()};
    EXPECT_EQ(empty.string, QString());
    EXPECT_EQ(empty.segments.size(), 1u);
}

TEST(FindText, TableCellsAreSpelledOutAndMapBackToTheirCell)
{
    const auto assembled = MessageBlockBuilder::assemble(
        std::vector{MessageBlock::text(AttributedText(QStringLiteral("Before"))), MessageBlock::table(table2x2()),
                    MessageBlock::text(AttributedText(QStringLiteral("After")))},
        std::nullopt);
    const FindText find(assembled.text);
    // "Before" "\n" (separator), the table at 7, "\n" (separator), "After".
    EXPECT_EQ(find.string, QStringLiteral("Before\nA\nB\n1\n2\n\nAfter"));
    // The "2" is at 13 in the search string. The hit names the table's single character at 7 on
    // display, then cell 3 and the range within that cell.
    const qsizetype two = find.string.indexOf(u'2');
    EXPECT_EQ(find.hit({two, 1}), (Hit{{7, 1}, 3, Range{0, 1}}));
    // A match into the "\n" after a cell, or on it, is no hit.
    EXPECT_EQ(find.hit({two, 2}), std::nullopt);
    EXPECT_EQ(find.hit({two + 1, 1}), std::nullopt);
    // The text after the last attachment keeps its display location.
    const qsizetype after = find.string.indexOf(QStringLiteral("After"));
    // "After" starts at 16 in the search string but at 9 on display, where the table takes one
    // character, so {17, 2} becomes {10, 2}.
    EXPECT_EQ(find.hit({after + 1, 2}), (Hit{{assembled.text.string().indexOf(u"After") + 1, 2}, std::nullopt, std::nullopt}));
}

TEST(FindText, FormulasByTheirSourceAndImagesAsTheirCharacter)
{
    setMathTypesetter(std::make_shared<BoxTypesetter>());
    AttributedTextBuilder text;
    text.append(u"x ", noAttributes());
    text.append(mathAttachmentString(QStringLiteral("x^2"), false));
    TextAttributes image;
    image.attachment = std::make_shared<ImageAttachment>(ImageBlock{QByteArray("png"), QSize(10, 10)});
    text.append(QStringView(&kAttachmentCharacter, 1), image);
    const FindText find(text.take());
    // The typesetter is set outside any object, so it is taken back here, once the text and its
    // search string are built, and later tests do not inherit it.
    setMathTypesetter(nullptr);

    EXPECT_EQ(find.string, QStringLiteral("x x^2") + QChar(kAttachmentCharacter));
    // The formula's three source characters at 2 to 4 fold into its one display character at 2,
    // which moves the image from 5 to 3.
    EXPECT_EQ(find.hit({2, 3}), (Hit{{2, 1}, std::nullopt, std::nullopt}));
    EXPECT_EQ(find.hit({1, 2}), std::nullopt); // from text into the formula
    EXPECT_EQ(find.hit({5, 1}), (Hit{{3, 1}, std::nullopt, std::nullopt}));
}

} // namespace
} // namespace kestrune
