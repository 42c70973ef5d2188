/*
 * Checks how DiffText turns the lines of a changed file into one attributed text. Each test builds
 * a file, splits the result back into paragraphs and compares their strings and attributes. The
 * number columns, tab replacement, colours per kind of line and the notes placed before the lines
 * are covered. Other code can rely on the paragraph structure tested here: one line feed ends each
 * paragraph, and one paragraph stands for each line or note.
 */
#include "links/diff_text.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = CommitDiff::Line::Kind;
using Line = CommitDiff::Line;

// Sets neither oldPath nor binary, so notes appear only if a test sets these itself or passes no
// lines.
CommitDiff::File fileWith(std::vector<Line> lines)
{
    CommitDiff::File file;
    file.path = QStringLiteral("src/a.c");
    file.lines = std::move(lines);
    return file;
}

// The paragraphs of a text without their "\n", each with the attributes of its first character.
std::vector<std::pair<QString, TextAttributes>> paragraphs(const AttributedText &text)
{
    std::vector<std::pair<QString, TextAttributes>> result;
    qsizetype start = 0;
    while (start < text.length()) {
        // An empty paragraph is kept: with a line feed right at start, end equals start and the
        // text is empty.
        const qsizetype end = text.string().indexOf(u'\n', start);
        EXPECT_GE(end, 0) << "every paragraph ends with a line feed";
        // EXPECT_GE records the failure but goes on. Without this exit, end = -1 would set start
        // back to 0 and the loop would never finish.
        if (end < 0)
            break;
        result.emplace_back(text.string().mid(start, end - start), text.attributesAt(start));
        start = end + 1;
    }
    return result;
}

TEST(DiffText, NumberColumnsAreAsWideAsTheLargestNumber)
{
    struct Case {
        const char *name;
        std::vector<Line> lines;
        int digits;
    };
    // The size comes from the line numbers, not from the text of the hunk header. In the second
    // case the old side reaches 998 and the new side 1000, and both columns get room for four
    // digits. Without any number the width is that of one digit.
    const Case cases[] = {
        {"largest 9", {{Kind::Hunk, "@@ -8,2 +8,2 @@", {}, {}}, {Kind::Context, " x", 9, 8}}, 1},
        {"largest 1000", {{Kind::Removed, "-x", 998, {}}, {Kind::Added, "+y", {}, 1000}}, 4},
        {"no numbers at all", {{Kind::Hunk, "@@ @@", {}, {}}, {Kind::Note, "\\ No newline at end of file", {}, {}}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = paragraphs(DiffText::build(fileWith(c.lines)));
        ASSERT_EQ(rows.size(), c.lines.size());
        const qreal column = DiffText::columnWidth(c.digits);
        for (const auto &[text, attributes] : rows) {
            ASSERT_TRUE(attributes.paragraphStyle);
            // The indent is made of a margin of 4, the old numbers, a gap of 6, the new numbers
            // and a gap of 8. Rows without numbers get it too, so the text of all rows starts at
            // the same place.
            EXPECT_EQ(attributes.paragraphStyle->firstLineHeadIndent, 4 + column + 6 + column + 8);
            EXPECT_EQ(attributes.paragraphStyle->headIndent, attributes.paragraphStyle->firstLineHeadIndent);
            // Hunk and note rows have no gutter, so the width can be checked only where one
            // exists.
            if (attributes.diffGutter) {
                EXPECT_EQ(attributes.diffGutter->columnWidth, column);
            }
        }
    }
    EXPECT_EQ(DiffText::columnWidth(0), DiffText::columnWidth(1));
    // Rounding up may widen a single column, so four digits are compared with three columns and
    // not with exactly four.
    EXPECT_GT(DiffText::columnWidth(4), 3 * DiffText::columnWidth(1));
    // A value equal to its own ceiling is a whole number, so the columns add no fractions to the
    // indent.
    EXPECT_EQ(DiffText::columnWidth(4), std::ceil(DiffText::columnWidth(4)));
}

TEST(DiffText, EachKindOfLineHasItsLook)
{
    const auto rows = paragraphs(DiffText::build(fileWith({
        {Kind::Hunk, "@@ -1,3 +1,3 @@ f()", {}, {}},
        {Kind::Context, " \tcontext", 1, 1},
        {Kind::Removed, "-old", 2, {}},
        {Kind::Added, "+\tnew\t!", {}, 2},
        {Kind::Note, "\\ No newline at end of file", {}, {}},
    })));
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        QString text;
        ColorRole color;
        std::optional<TextColor> fill;
        std::optional<DiffGutter> gutter;
    };
    const qreal column = DiffText::columnWidth(1);
    // Each tab becomes four spaces wherever it stands, with no alignment to tab stops: "
    // \tcontext" starts with 1 + 4 = 5 spaces, and the tab after "new" also gives four. A removed
    // line leaves the new number empty, an added line the old one.
    const Expected expected[] = {
        {"@@ -1,3 +1,3 @@ f()", ColorRole::SecondaryLabel, TextColor{ColorRole::SystemBlue, 0.08f}, std::nullopt},
        {"     context", ColorRole::Label, std::nullopt, DiffGutter("1", "1", column)},
        {"-old", ColorRole::Label, TextColor{ColorRole::SystemRed, 0.13f}, DiffGutter("2", "", column)},
        {"+    new    !", ColorRole::Label, TextColor{ColorRole::SystemGreen, 0.14f}, DiffGutter("", "2", column)},
        {"\\ No newline at end of file", ColorRole::TertiaryLabel, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &[text, attributes] = rows[i];
        EXPECT_EQ(text, expected[i].text);
        EXPECT_EQ(attributes.foreground, TextColor{expected[i].color});
        EXPECT_EQ(attributes.diffFill, expected[i].fill);
        EXPECT_EQ(attributes.diffGutter, expected[i].gutter);
        EXPECT_EQ(attributes.font, DiffText::codeFont());
        // The pointer is tested first, so a missing style fails the expectation instead of
        // crashing the test.
        EXPECT_TRUE(attributes.paragraphStyle
                    && attributes.paragraphStyle->lineBreak == ParagraphStyle::LineBreak::ByCharWrapping);
    }
}

TEST(DiffText, NotesForRenamesBinariesAndFilesWithoutLines)
{
    struct Case {
        const char *name;
        std::optional<QString> oldPath;
        bool binary;
        std::vector<Line> lines;
        QStringList expected;
    };
    // The rename note comes before the binary note, and both come before the lines. "No content
    // changes" stands only where there are neither lines nor a binary flag; a binary file without
    // lines gets its own note instead.
    const Case cases[] = {
        {"renamed binary", QStringLiteral("docs/a.md"), true, {},
         {"Renamed from docs/a.md", QStringLiteral("Binary file \u2013 no text diff")}},
        {"renamed without changes", QStringLiteral("docs/a.md"), false, {},
         {"Renamed from docs/a.md", "No content changes"}},
        {"mode change only", std::nullopt, false, {}, {"No content changes"}},
        {"binary with lines", std::nullopt, true, {{Kind::Hunk, "@@ @@", {}, {}}},
         {QStringLiteral("Binary file \u2013 no text diff"), "@@ @@"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto file = fileWith(c.lines);
        file.oldPath = c.oldPath;
        file.binary = c.binary;
        const auto rows = paragraphs(DiffText::build(file));
        ASSERT_EQ(qsizetype(rows.size()), c.expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].first, c.expected[qsizetype(i)]);
            const auto &attributes = rows[i].second;
            // The notes lead, so their number is the rows minus the lines: in the last case 2 - 1
            // = 1, and only row 0 is checked as a note.
            if (i < rows.size() - c.lines.size()) {
                EXPECT_EQ(attributes.foreground, TextColor{ColorRole::SecondaryLabel});
                // Notes use a small fixed indent, since they have no number columns to leave room
                // for.
                EXPECT_EQ(attributes.paragraphStyle->firstLineHeadIndent, 6);
                EXPECT_EQ(attributes.paragraphStyle->headIndent, 6);
                EXPECT_FALSE(attributes.diffFill || attributes.diffGutter);
            }
        }
    }
}

} // namespace
} // namespace kestrune
