/*
 * Checks how renderMarkdown turns Markdown and a few tagged transcript messages into text, code
 * and table blocks, down to fonts, colours, indents and cell spans. Most tests render a short
 * literal and look up attributes by searching the displayed string, so a needle has to be written
 * as the reader sees it, after markers are removed and quotes replaced. Expected fonts come from
 * one typography value that the tests share, rather than from fixed names. The last tests turn
 * from results to robustness: extreme nesting, and several renderings running at the same time.
 */
#include "render/markdown_renderer.h"

#include "render/chat_font_settings.h"
#include "render/table_view.h"

#include <QFontInfo>
#include <QRawFont>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kestrune {
namespace {

// The only text block of a rendering.
AttributedText onlyText(const QString &markdown)
{
    // EXPECT is used instead of ASSERT because gtest's fatal assertions need a void function. An
    // unexpected rendering therefore records a failure and goes on: no block, or a first block
    // that is not text, gives an empty text, and several blocks give the first one.
    const auto blocks = renderMarkdown(markdown);
    EXPECT_EQ(blocks.size(), 1u);
    if (blocks.empty() || !blocks.front().asText())
        return {};
    return blocks.front().asText()->text;
}

// The attributes of the first character of needle in text.
TextAttributes attributesOf(const AttributedText &text, QStringView needle)
{
    // The first match decides, so a needle must not occur earlier in the text. A missing needle
    // records a failure and yields default attributes.
    const qsizetype at = text.string().indexOf(needle);
    EXPECT_GE(at, 0) << needle.toString().toStdString() << " in " << text.string().toStdString();
    return at < 0 ? TextAttributes{} : text.attributesAt(at);
}

qreal headIndentOf(const AttributedText &text, QStringView needle)
{
    // A missing paragraph style gives -1, which no expected indent equals, so it cannot pass for
    // an indent of 0.
    const auto style = attributesOf(text, needle).paragraphStyle;
    return style ? style->headIndent : -1;
}

const ChatFontSettings::Typography &typography()
{
    // Taken once, on first use, and kept until the program ends, so the returned reference stays
    // valid and later comparisons use the same fonts.
    static const auto current = ChatFontSettings::current();
    return current;
}

TEST(MarkdownRenderer, EmptyAndBlankTexts)
{
    EXPECT_TRUE(renderMarkdown(QString()).empty());
    // Blank text is not the same as empty text: it still makes a block, with its spaces and line
    // break kept as they were and the body font applied.
    const AttributedText blanks = onlyText(QStringLiteral("   \n  "));
    EXPECT_EQ(blanks.string(), QStringLiteral("   \n  "));
    EXPECT_EQ(blanks.attributesAt(0).font, typography().bodyFont);
}

TEST(MarkdownRenderer, SplitsTextCodeAndTextBlocks)
{
    // The two blank lines before the closing fence are there on purpose: the expected source ends
    // at the last line of code. The blank lines around the fence do not show up in the
    // neighbouring texts either.
    const auto blocks = renderMarkdown(QStringLiteral("Intro\n\n```swift\nlet x = \"a\"\n\n\n```\n\nOutro"));
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_TRUE(blocks[0].asText());
    EXPECT_EQ(blocks[0].asText()->text.string(), QStringLiteral("Intro"));
    ASSERT_TRUE(blocks[1].asCode());
    EXPECT_EQ(blocks[1].asCode()->language, QStringLiteral("swift"));
    // Straight quotes stay straight in code.
    EXPECT_EQ(blocks[1].asCode()->source, QStringLiteral("let x = \"a\""));
    ASSERT_TRUE(blocks[2].asText());

    const auto bare = renderMarkdown(QStringLiteral("```\nplain\n```"));
    ASSERT_EQ(bare.size(), 1u);
    // A fence without a language gives no value at all, which differs from an empty name.
    EXPECT_EQ(bare[0].asCode()->language, std::nullopt);
}

TEST(MarkdownRenderer, ParagraphsJoinWithAnUnstyledLineBreak)
{
    const AttributedText text = onlyText(QStringLiteral("First.\n\nSecond."));
    EXPECT_EQ(text.string(), QStringLiteral("First.\nSecond."));
    // "First." fills positions 0 to 5, so position 6 is the line break that joins the paragraphs.
    // It must carry neither font nor paragraph style.
    EXPECT_EQ(text.attributesAt(6), TextAttributes{});
    const auto style = text.attributesAt(0).paragraphStyle;
    ASSERT_TRUE(style);
    EXPECT_EQ(style->paragraphSpacing, 9);
    EXPECT_EQ(style->lineSpacing, 1.5);
}

TEST(MarkdownRenderer, SlashCommandsAndTaskNotices)
{
    struct Case {
        const char *name;
        QString input;
        std::vector<QString> texts; // text of each block; code blocks prefixed with "code:"
    };
    // The expected texts fix several rules: empty arguments add no trailing space, terminal colour
    // sequences vanish from the output, and spaces before a task notice do not hide it. In the
    // last case ten times "word " puts the tag at position 50, too late to count as a command, so
    // the input is shown unchanged. The caveat goes through Markdown, which removes the asterisks
    // but leaves the tags visible.
    const Case cases[] = {
        {"command without arguments", QStringLiteral("<command-name>/clear</command-name>\n<command-args></command-args>"),
         {QStringLiteral(u"\u276F /clear")}},
        {"command with coloured output",
         QStringLiteral("<command-name>/cost</command-name><command-args>all</command-args>"
                        "<local-command-stdout>\x1b[1mTotal\x1b[0m: \x1b[32;1m$1\x1b[0m</local-command-stdout>"),
         {QStringLiteral(u"\u276F /cost all"), QStringLiteral("code:Total: $1")}},
        {"caveat alone is Markdown", QStringLiteral("<local-command-caveat>Caveat: *x*</local-command-caveat>"),
         {QStringLiteral("<local-command-caveat>Caveat: x</local-command-caveat>")}},
        {"task with id and status",
         QStringLiteral("<task-notification><task-id>b7</task-id><status>completed</status></task-notification>"),
         {QStringLiteral(u"\u23FA Background task b7  completed")}},
        {"task with summary", QStringLiteral("  <task-notification><summary>Built it</summary></task-notification>"),
         {QStringLiteral(u"\u23FA Built it")}},
        {"tag after 48 characters", QStringLiteral("word ").repeated(10) + QStringLiteral("<command-name>/x</command-name>"),
         {QStringLiteral("word ").repeated(10) + QStringLiteral("<command-name>/x</command-name>")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto blocks = renderMarkdown(c.input);
        // Each block becomes one string, so a single comparison covers the number, order, kind and
        // text of the blocks.
        std::vector<QString> texts;
        for (const auto &block : blocks)
            texts.push_back(block.asCode() ? QStringLiteral("code:") + block.asCode()->source : block.asText()->text.string());
        EXPECT_EQ(texts, c.texts);
    }
    const AttributedText command = onlyText(QStringLiteral("<command-name>/clear</command-name>"));
    EXPECT_EQ(attributesOf(command, u"/clear").font, typography().codeBoldFont);
    EXPECT_EQ(attributesOf(command, u"\u276F").foreground->role, ColorRole::TertiaryLabel);
}

TEST(MarkdownRenderer, ListsNumberIndentAndDropTaskBoxes)
{
    // Numbering starts at the 3 of the source and goes on to 5 after the nested list. Each list
    // level adds 16 to the indent: "three" at level one has 16, "inner" at level two has 32.
    const AttributedText ordered = onlyText(QStringLiteral("3. three\n4. four\n   - inner\n5. five"));
    EXPECT_EQ(ordered.string(), QStringLiteral(u"3.  three\n4.  four\n\u2022  inner\n5.  five"));
    EXPECT_EQ(headIndentOf(ordered, u"three"), 16);
    EXPECT_EQ(headIndentOf(ordered, u"\u2022"), 32);
    EXPECT_EQ(headIndentOf(ordered, u"inner"), 32);

    // Done and open tasks look alike once rendered: both get the plain bullet and the box is left
    // out.
    const AttributedText tasks = onlyText(QStringLiteral("- [x] done\n- [ ] open"));
    EXPECT_EQ(tasks.string(), QStringLiteral(u"\u2022  done\n\u2022  open"));

    // Quotes indent by 12 per level, so "deeper" at level two gets 24. The empty quoted line
    // between them leaves no line of its own.
    const AttributedText quoted = onlyText(QStringLiteral("> quoted\n>\n> > deeper"));
    EXPECT_EQ(quoted.string(), QStringLiteral("quoted\ndeeper"));
    EXPECT_EQ(attributesOf(quoted, u"quoted").foreground->role, ColorRole::SecondaryLabel);
    EXPECT_EQ(headIndentOf(quoted, u"quoted"), 12);
    EXPECT_EQ(headIndentOf(quoted, u"deeper"), 24);
}

TEST(MarkdownRenderer, InlineStyles)
{
    const AttributedText text = onlyText(QStringLiteral(
        "**bold `b`** *it `i`* ~~gone `s`~~ [site `l`](https://example.com) \"quoted\" it's -- ..."));
    EXPECT_EQ(attributesOf(text, u"bold").font->weight(), QFont::DemiBold);
    EXPECT_TRUE(attributesOf(text, u"it ").font->italic());
    EXPECT_TRUE(attributesOf(text, u"gone").strikethrough);

    // Inline code is padded with thin spaces, which the needles use to find the code and not an
    // earlier word: a bare "b" would match "bold". This needle begins with the padding, so the
    // attributes read here, including the negative kern, are those of the thin space itself.
    const TextAttributes boldCode = attributesOf(text, u"\u2009b");
    EXPECT_TRUE(boldCode.codeInline);
    EXPECT_EQ(boldCode.font, typography().codeFont); // never bold
    EXPECT_LT(boldCode.kern, 0);                      // half a thin space taken back
    // Code inside emphasis is slanted through the obliqueness attribute, unlike the plain
    // emphasised word above, whose font is italic.
    EXPECT_EQ(attributesOf(text, u"i\u2009").obliqueness, 0.15);
    EXPECT_TRUE(attributesOf(text, u"s\u2009").strikethrough);
    const TextAttributes linkCode = attributesOf(text, u"l\u2009");
    EXPECT_EQ(linkCode.link, QUrl(QStringLiteral("https://example.com")));
    EXPECT_EQ(linkCode.foreground->role, ColorRole::Link);

    // Prose gets curly quotes, a curly apostrophe, an en dash for "--" and a single ellipsis
    // character. The inline code below must keep its straight quotes.
    EXPECT_TRUE(text.string().contains(QStringLiteral(u"\u201Cquoted\u201D it\u2019s \u2013 \u2026")));
    const AttributedText inlineCode = onlyText(QStringLiteral("`\"raw\"`"));
    EXPECT_EQ(inlineCode.string(), QStringLiteral(u"\u2009\"raw\"\u2009"));
}

TEST(MarkdownRenderer, OnlySafeLinkSchemesBecomeLinks)
{
    struct Case {
        const char *destination;
        bool link;
    };
    const Case cases[] = {
        {"https://example.com/a", true}, {"http://example.com", true}, {"mailto:a@example.com", true},
        {"file:///tmp/report.txt", true}, {"kestrune-open://x", true}, {"kestrune-commit:abc?repo=/r", true},
        {"javascript:alert(1)", false}, {"vscode://file/etc/passwd", false}, {"ssh://host", false},
        {"relative/path.md", false}, {"#anchor", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        const QString destination = QString::fromLatin1(c.destination);
        const AttributedText text = onlyText(QStringLiteral("[here](%1)").arg(destination));
        EXPECT_EQ(text.string(), QStringLiteral("here"));
        const TextAttributes attributes = text.attributesAt(0);
        EXPECT_EQ(attributes.link.has_value(), c.link);
        // A refused destination is not lost: it moves to the tooltip, while the words look like
        // ordinary text. An accepted link has no tooltip.
        EXPECT_EQ(attributes.toolTip, c.link ? QString() : destination);
        EXPECT_EQ(attributes.foreground->role, c.link ? ColorRole::Link : ColorRole::Label);
    }
}

TEST(MarkdownRenderer, HeadingsAreSemiboldAndSpacedBefore)
{
    const AttributedText text = onlyText(QStringLiteral("# One\n## Two\n### Three\nbody"));
    const int size = int(typography().size);
    // The two upper levels share one size, two pixels above the base, and the third uses the base
    // size: with a base of 13 that is 15, 15 and 13. Pair's deduction turns the literals into
    // pointers, so needles of different lengths still fit one list.
    for (const auto &[needle, pixels] : {std::pair{u"One", size + 2}, std::pair{u"Two", size + 2}, std::pair{u"Three", size}}) {
        SCOPED_TRACE(QString::fromUtf16(needle).toStdString());
        const TextAttributes attributes = attributesOf(text, needle);
        EXPECT_EQ(attributes.font->pixelSize(), pixels);
        EXPECT_EQ(attributes.font->weight(), QFont::DemiBold);
        EXPECT_EQ(attributes.paragraphStyle->paragraphSpacingBefore, 6);
    }
    EXPECT_EQ(attributesOf(text, u"body").paragraphStyle->paragraphSpacingBefore, 0);
}

TEST(MarkdownRenderer, TablesImagesHtmlAndOtherBlocks)
{
    // The last row has one cell for two columns and must still count as a row. The two dollar
    // signs in a cell must stay plain text and not be read as a formula.
    const auto blocks = renderMarkdown(QStringLiteral("| Name | Cost |\n|:--|--:|\n| a | $1 and $2 |\n| b |"));
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(blocks[0].asTable());
    const TableBlock &table = blocks[0].asTable()->table;
    ASSERT_EQ(table.header.size(), 2u);
    EXPECT_EQ(table.header[0].string(), QStringLiteral("Name"));
    EXPECT_EQ(table.header[0].attributesAt(0).font->weight(), QFont::DemiBold);
    EXPECT_EQ(table.alignments, (std::vector<Qt::Alignment>{Qt::AlignLeft, Qt::AlignRight}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0][1].string(), QStringLiteral("$1 and $2"));
    EXPECT_EQ(table.rows[0][1].attributesAt(0).paragraphStyle->alignment, Qt::AlignRight);
    EXPECT_TRUE(table.markdownSource.startsWith(QStringLiteral("| Name")));
    EXPECT_TRUE(table.markdownSource.endsWith(QStringLiteral("| b |")));
    // A table between paragraphs copies as its own lines only.
    const auto between = renderMarkdown(QStringLiteral("Before.\n\n| x |\n|---|\n| 1 |\n\nAfter."));
    ASSERT_EQ(between.size(), 3u);
    EXPECT_EQ(between[1].asTable()->table.markdownSource, QStringLiteral("| x |\n|---|\n| 1 |"));

    // A table inside a list item does not become a block of its own: it sits in the item's text as
    // one attachment character, so onlyText still finds a single text block.
    const AttributedText nested = onlyText(QStringLiteral("- item\n\n  | a | b |\n  |---|---|\n  | 1 | 2 |"));
    const qsizetype at = nested.string().indexOf(kAttachmentCharacter);
    ASSERT_GE(at, 0);
    const auto attachment = std::dynamic_pointer_cast<const TableAttachment>(nested.attributesAt(at).attachment);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->table().rows.size(), 1u);
    EXPECT_EQ(nested.attributesAt(at).paragraphStyle->paragraphSpacingBefore, 2);

    EXPECT_EQ(onlyText(QStringLiteral("![](pic.png) ![a cat](cat.png)")).string(),
              QStringLiteral(u"\U0001F5BC [image] \U0001F5BC a cat"));
    // HTML is shown as its source, tags included, both as a block and within a sentence.
    const AttributedText html = onlyText(QStringLiteral("<details>\n<summary>More</summary>\n</details>"));
    EXPECT_EQ(html.string(), QStringLiteral("<details>\n<summary>More</summary>\n</details>"));
    EXPECT_EQ(html.attributesAt(0).font, typography().codeFont);
    EXPECT_EQ(onlyText(QStringLiteral("a <b>tag</b> here")).string(), QStringLiteral("a <b>tag</b> here"));
    EXPECT_EQ(onlyText(QStringLiteral("Note[^1].")).string(), QStringLiteral("Note[^1]."));
}

// Two adjacent bars widen the cell before them; a caret alone continues the body cell above. Marks that
// cannot join anything stay cells of their own.
TEST(MarkdownRenderer, TableCellSpansComeFromTheSource)
{
    using Span = TableBlock::CellSpan;
    struct Case {
        const char *name;
        const char *markdown;
        QStringList texts; // every cell, header first
        // Runs parallel to texts, one entry per cell, but stays empty when no cell of the table is
        // joined.
        std::vector<Span> spans;
    };
    const Span one{1, 1};
    // Marks a cell swallowed by a neighbour. It keeps its place in the row, with empty text, so
    // positions still match the columns.
    const Span covered{0, 0};
    // In "caret joins the cell above", x takes both carets below it and becomes {1, 3}, while the
    // caret cells turn into covered, empty ones. A caret must cover the full width of the cell
    // above: beside z it spans one column under a cell of two, so it stays as text and x keeps {2,
    // 1}.
    const Case cases[] = {
        {"no spans", "| a | b |\n|---|---|\n| x | y |", {"a", "b", "x", "y"}, {}},
        {"a blank cell is not a span", "| a | b |\n|---|---|\n| x | |", {"a", "b", "x", ""}, {}},
        {"two columns", "| a | b | c |\n|---|---|---|\n| x || y |", {"a", "b", "c", "x", "", "y"},
         {one, one, one, {2, 1}, covered, one}},
        {"three columns, no closing bar", "| a | b | c |\n|---|---|---|\nx |||", {"a", "b", "c", "x", "", ""},
         {one, one, one, {3, 1}, covered, covered}},
        {"in the header", "| a || c |\n|---|---|---|\n| x | y | z |", {"a", "", "c", "x", "y", "z"},
         {{2, 1}, covered, one, one, one, one}},
        {"bars at the start widen nothing", "| a | b |\n|---|---|\n|| y |", {"a", "b", "", "y"}, {}},
        {"caret joins the cell above", "| a | b |\n|---|---|\n| x | y |\n| ^ | z |\n| ^ | w |",
         {"a", "b", "x", "y", "", "z", "", "w"}, {one, one, {1, 3}, one, covered, one, covered, one}},
        {"caret under a wide cell", "| a | b |\n|---|---|\n| x ||\n| ^ ||", {"a", "b", "x", "", "", ""},
         {one, one, {2, 2}, covered, covered, covered}},
        {"caret under a wide cell beside text", "| a | b |\n|---|---|\n| x ||\n| ^ | z |",
         {"a", "b", "x", "", "^", "z"}, {one, one, {2, 1}, covered, one, one}},
        {"caret in the first body row", "| a | b |\n|---|---|\n| ^ | y |", {"a", "b", "^", "y"}, {}},
        {"escaped caret", "| a |\n|---|\n| x |\n| \\^ |", {"a", "x", "^"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto blocks = renderMarkdown(QString::fromUtf8(c.markdown));
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_TRUE(blocks[0].asTable());
        const TableBlock &table = blocks[0].asTable()->table;
        QStringList texts;
        for (const AttributedText &cell : table.header)
            texts.append(cell.string());
        for (const auto &row : table.rows) {
            for (const AttributedText &cell : row)
                texts.append(cell.string());
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(table.spans, c.spans);
    }
}

TEST(MarkdownRenderer, RuleIsDrawnWithGlyphsOfABundledFont)
{
    const AttributedText rule = onlyText(QStringLiteral("---"));
    ASSERT_EQ(rule.length(), 8);
    EXPECT_EQ(rule.attributesAt(0).foreground->role, ColorRole::TertiaryLabel);
    ASSERT_TRUE(rule.attributesAt(0).font);
    // A raw font stands for one physical font without fallback, so the family name shows which
    // font was really found, and supportsCharacter cannot be satisfied by a glyph from another
    // font.
    const QRawFont font = QRawFont::fromFont(*rule.attributesAt(0).font);
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.familyName(), QStringLiteral("JetBrains Mono"));
    for (const QChar c : rule.string())
        EXPECT_TRUE(font.supportsCharacter(c)) << std::hex << int(c.unicode());
}

TEST(MarkdownRenderer, FormulasShowTheirSourceUntilATypesetterExists)
{
    // Dollar signs alone do not make a formula: "$5 and $10" must remain body text in the same
    // paragraph as a real formula, and the fenced "$x$" must remain code.
    const auto blocks = renderMarkdown(QStringLiteral(
        "Energy $E = mc^2$ costs $5 and $10.\n\n```\n$x$\n```\n\n| f |\n|---|\n| $y_1$ |"));
    ASSERT_EQ(blocks.size(), 3u);
    const AttributedText &text = blocks[0].asText()->text;
    EXPECT_EQ(text.string(), QStringLiteral("Energy $E = mc^2$ costs $5 and $10."));
    const TextAttributes formula = attributesOf(text, u"$E");
    EXPECT_EQ(formula.font, typography().codeFont);
    EXPECT_EQ(formula.foreground->role, ColorRole::SecondaryLabel);
    EXPECT_EQ(attributesOf(text, u"$5").font, typography().bodyFont);
    EXPECT_EQ(blocks[1].asCode()->source, QStringLiteral("$x$"));
    EXPECT_EQ(blocks[2].asTable()->table.rows[0][0].string(), QStringLiteral("$y_1$"));
    EXPECT_TRUE(blocks[2].asTable()->table.markdownSource.contains(QStringLiteral("$y_1$")));
}

TEST(MarkdownRenderer, HostileNestingRendersWithoutExhaustingTheStack)
{
    // The emphasis case opens with "*_" and closes with the mirrored "_*", so the 10,000 markers
    // on each side pair up around the x. Exhausting the stack would end the whole test program, so
    // the assertion below only asks for some result.
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"quotes", QStringLiteral(">").repeated(20000) + QStringLiteral(" deep")},
        {"lists", QStringLiteral("- ").repeated(20000) + u'x'},
        {"emphasis", QStringLiteral("*_").repeated(5000) + u'x' + QStringLiteral("_*").repeated(5000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto blocks = renderMarkdown(c.text);
        ASSERT_FALSE(blocks.empty());
    }
}

// The parser marks the characters of its extensions ("~" for strike-through) in a table of the whole process while
// it parses, and unmarks them when done: texts parsed on several threads at once, as the render, find and main
// threads do, must each keep their strike-through.
TEST(MarkdownRenderer, ParsesOnSeveralThreadsAtOnceAsOnOne)
{
    QString markdown;
    for (int item = 1; item <= 300; ++item)
        markdown += QStringLiteral("- item %1 keeps ~~what~~ it had\n").arg(item);
    // Markers that were understood are consumed, so any "~~" left in the output means an item lost
    // its strike-through. The 300 items and 20 rounds make the renderings long enough to overlap.
    const auto strikesThrough = [&markdown] {
        for (int round = 0; round < 20; ++round) {
            for (const MessageBlock &block : renderMarkdown(markdown)) {
                if (block.asText() && block.asText()->text.string().contains(QStringLiteral("~~")))
                    return false;
            }
        }
        return true;
    };
    std::atomic<int> failed = 0;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int thread = 0; thread < 2; ++thread) {
        // The thread's function refers to local variables of this test, so these must outlive the
        // thread. Its result comes back through the atomic counter.
        threads.emplace_back(QThread::create([&] { failed += strikesThrough() ? 0 : 1; }));
        threads.back()->start();
    }
    // This rendering runs while both threads are at work, which makes three at once. It must not
    // be a fatal assertion: returning early would destroy running threads and the variables they
    // use.
    EXPECT_TRUE(strikesThrough()) << "on the test's thread";
    // Waiting comes before the counter is read, as only then has each thread added its result.
    for (const auto &thread : threads)
        thread->wait();
    EXPECT_EQ(failed, 0) << "threads whose rendering lost its strike-through";
}

} // namespace
} // namespace kestrune
