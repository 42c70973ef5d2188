/*
 * Pins down how message blocks become one attributed text: which substrings become links, what
 * separates the blocks, how code wraps and how wide the result is measured. The link tests run
 * addLinks over a text and flatten the outcome with linksOf, so an unwanted link fails a case as
 * surely as a missing one. The layout tests mostly compare measured sizes with one another, which
 * keeps them independent of the installed fonts. Cases written in Markdown pass through
 * renderMarkdown first and so depend on its block structure too.
 */
#include "render/message_block_builder.h"

#include "render/image_attachment.h"
#include "render/markdown_renderer.h"
#include "render/text_layout.h"
#include "store/home_directory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

using MessageBlockBuilder::addLinks;
using MessageBlockBuilder::assemble;

// (linked text, URL) of every link run.
QList<std::pair<QString, QString>> linksOf(const AttributedText &text)
{
    // One entry per run, not per link: a link whose text is split by another attribute would
    // appear as several entries, and the checks on the number of links would notice.
    QList<std::pair<QString, QString>> links;
    for (const auto &run : text.runs()) {
        if (run.attributes().link)
            links.append({text.string().sliced(run.start, run.length), run.attributes().link->toString()});
    }
    return links;
}

// Yields the first block only, and an empty text when nothing was rendered or that block is not
// text. A changed parse therefore fails the comparisons instead of dereferencing null.
AttributedText markdownText(const QString &markdown)
{
    const auto blocks = renderMarkdown(markdown);
    return blocks.empty() || !blocks[0].asText() ? AttributedText() : blocks[0].asText()->text;
}

TEST(MessageBlockBuilder, FindsPathAndWebLinks)
{
    // Asked for at run time, so the expected URL for "~/notes.txt" follows the account that runs
    // the test.
    const QString home = HomeDirectory::path();
    using Links = QList<std::pair<QString, QString>>;
    struct Case {
        const char *name;
        QString text;
        Links links;
    };
    // The linked text and the URL can differ: "/src/app/report.txt:42:7" is linked whole, but its
    // URL drops ":42:7". The full stop ending a sentence belongs to neither. A slash right after a
    // letter or a colon starts no path, which keeps "a/b/c" and "http:/x/y" plain.
    const Case cases[] = {
        {"a path before a full stop", QStringLiteral("see /usr/local/bin."),
         {{QStringLiteral("/usr/local/bin"), QStringLiteral("file:///usr/local/bin")}}},
        {"one component is no path", QStringLiteral("in /tmp alone"), {}},
        {"home-relative path", QStringLiteral("open ~/notes.txt"),
         {{QStringLiteral("~/notes.txt"), QUrl::fromLocalFile(home + QStringLiteral("/notes.txt")).toString()}}},
        {"line and column", QStringLiteral("/src/app/report.txt:42:7"),
         {{QStringLiteral("/src/app/report.txt:42:7"), QStringLiteral("file:///src/app/report.txt")}}},
        {"glued to a word", QStringLiteral("a/b/c and http:/x/y"), {}},
        {"web address", QStringLiteral("at https://example.com/a_b?q=1."),
         {{QStringLiteral("https://example.com/a_b?q=1"), QStringLiteral("https://example.com/a_b?q=1")}}},
        {"bare domain, not a file name", QStringLiteral("example.org and notes.md"),
         {{QStringLiteral("example.org"), QStringLiteral("http://example.org")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linksOf(addLinks(AttributedText(c.text), std::nullopt)), c.links);
    }
}

TEST(MessageBlockBuilder, BareNamesEndingInAFileExtensionStayPlain)
{
    struct Case {
        QString text;
        QString url; // empty: no link
    };
    const Case cases[] = {
        {QStringLiteral("run setup.sh now"), {}},
        {QStringLiteral("load libfoo.so first"), {}},
        {QStringLiteral("open Xcode.app"), {}},
        {QStringLiteral("cd Tool.app/Contents"), {}},
        {QStringLiteral("see example.com"), QStringLiteral("http://example.com")},
        {QStringLiteral("see docs.example.io/x"), QStringLiteral("http://docs.example.io/x")},
        {QStringLiteral("ask x.ai"), QStringLiteral("http://x.ai")},
        {QStringLiteral("get https://setup.sh"), QStringLiteral("https://setup.sh")},
        {QStringLiteral("get www.setup.sh"), QStringLiteral("http://www.setup.sh")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto links = linksOf(addLinks(AttributedText(c.text), std::nullopt));
        if (c.url.isEmpty()) {
            EXPECT_TRUE(links.isEmpty());
        } else {
            // Asserted, not merely expected, because the next line indexes the list.
            ASSERT_EQ(links.size(), 1);
            EXPECT_EQ(links[0].second, c.url);
        }
    }
}

TEST(MessageBlockBuilder, KeepsMarkdownLinks)
{
    // The link text itself contains a path that would be linked on its own. The link from the
    // Markdown has to win, and has to stay one run with its own URL.
    const AttributedText linked = addLinks(markdownText(QStringLiteral("[see /etc/hosts](https://a.example/x)")),
                                           std::nullopt);
    // The parentheses around the list keep the preprocessor from splitting the macro's argument at
    // the commas inside it.
    EXPECT_EQ(linksOf(linked), (QList<std::pair<QString, QString>>{
                                   {QStringLiteral("see /etc/hosts"), QStringLiteral("https://a.example/x")}}));
}

TEST(MessageBlockBuilder, InlineCodePathsWithSpacesLinkOnlyWhenTheyExist)
{
    // Deletes the folder when the test ends, so it has to outlive the addLinks call that looks for
    // the file.
    QTemporaryDir folder;
    const QString existing = folder.path() + QStringLiteral("/My Notes/x.json");
    // Opening a file for writing does not create its parent folder, so that comes first.
    QDir().mkpath(folder.path() + QStringLiteral("/My Notes"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const AttributedText present = addLinks(markdownText(u'`' + existing + u'`'), std::nullopt);
    ASSERT_EQ(linksOf(present).size(), 1);
    EXPECT_EQ(linksOf(present)[0].second, QUrl::fromLocalFile(existing).toString());
    // No part of this links by itself either: "/no" is a single component, and the slash before
    // "x.json" is glued to a word.
    const AttributedText missing = addLinks(markdownText(QStringLiteral("`/no where/x.json`")), std::nullopt);
    EXPECT_TRUE(linksOf(missing).isEmpty());
    // Without a space the path pattern links it, existing or not.
    const AttributedText plain = addLinks(markdownText(QStringLiteral("`/usr/local/bin`")), std::nullopt);
    EXPECT_EQ(linksOf(plain).size(), 1);
}

TEST(MessageBlockBuilder, SeparatorsSpacerAndCodeAttributes)
{
    const auto codeOnly = assemble(std::vector{MessageBlock::code(QStringLiteral("py"), QStringLiteral("a\nb"))},
                                   std::nullopt);
    // Text that begins with code gets a newline in front as a spacer. Line breaks within the code
    // become U+2028, so the block stays one paragraph: index 0 is the spacer, 1 is "a", 2 the
    // separator and 3 "b".
    EXPECT_EQ(codeOnly.text.string(), QStringLiteral("\na\u2028b"));
    // The spacer is a line of its own, and the tiny font keeps it from showing as an empty line.
    // It carries no code language, so it does not count as part of the block.
    EXPECT_EQ(codeOnly.text.attributesAt(0).font->pixelSize(), 1);
    EXPECT_FALSE(codeOnly.text.attributesAt(0).codeLanguage);
    EXPECT_EQ(codeOnly.text.attributesAt(1).codeLanguage, QStringLiteral("py"));
    EXPECT_GT(codeOnly.naturalWidth, 20);

    const auto mixed = assemble(std::vector{MessageBlock::text(AttributedText(QStringLiteral("Intro"))),
                                            MessageBlock::code(std::nullopt, QStringLiteral("x"))},
                                std::nullopt);
    // After text no spacer is needed, just the separator: "Intro" takes indices 0 to 4, the
    // newline 5 and the code 6.
    EXPECT_EQ(mixed.text.string(), QStringLiteral("Intro\nx"));
    EXPECT_FALSE(mixed.text.attributesAt(5).codeLanguage);
    // Code without a language still carries the attribute, as an empty string. An unset attribute
    // would fail here, and means that the character is not code at all.
    EXPECT_EQ(mixed.text.attributesAt(6).codeLanguage, QString());
}

// Output written on Windows ends its lines with "\r\n", old Mac output with "\r": each is one line break, never
// a paragraph (a code block of its own) and never a blank line.
TEST(MessageBlockBuilder, WindowsAndOldMacLineEndingsAreOneLineBreak)
{
    struct Case {
        const char *name;
        std::vector<MessageBlock> blocks;
        QString text;
    };
    // In code, "two\r\n\r\nthree" keeps its blank line as two separators in a row. In message text
    // the blank line ends the paragraph, while the lone "\r" inside a paragraph becomes a space
    // like any soft break.
    const Case cases[] = {
        {"tool output", {MessageBlock::code(std::nullopt, QStringLiteral("one\r\ntwo\r\n\r\nthree\rfour"))},
         QStringLiteral("\none\u2028two\u2028\u2028three\u2028four")},
        {"fenced code", renderMarkdown(QStringLiteral("```\r\none\r\ntwo\r\n```\r\n")),
         QStringLiteral("\none\u2028two")},
        {"message text", renderMarkdown(QStringLiteral("one\r\n\r\ntwo\rthree")),
         QStringLiteral("one\ntwo three")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assemble(c.blocks, std::nullopt).text.string(), c.text);
    }
}

TEST(MessageBlockBuilder, CodeWrapsAtAnyCharacterInsideItsBlock)
{
    const qreal width = 300;
    const auto height = [&](const QString &source) {
        return boundingSize(MessageBlockBuilder::codeBlockText(std::nullopt, source), width).height();
    };
    // With no space to break at, wrapping by words alone would let this line run past the width.
    const QSizeF unbroken = boundingSize(MessageBlockBuilder::codeBlockText(std::nullopt, QString(400, u'x')), width);
    EXPECT_LE(unbroken.width(), width - 10); // the tail indent keeps the right margin free
    // A line of code fills each line: a short first word does not leave the rest of its line empty.
    const QString words = QStringLiteral("a ") + QString(110, u'b');
    // Shows that the text really wraps; were it a single line, the equality below would prove
    // nothing.
    EXPECT_GT(height(words), height(QStringLiteral("a")));
    // Both strings have 112 characters, so equal heights mean that the space after "a" did not
    // cause an early break.
    EXPECT_EQ(height(words), height(QString(words.size(), u'c')));
}

// The natural width is the widest unwrapped line, up to a limit wider than any window: a paragraph of
// thousands of words is measured no further.
TEST(MessageBlockBuilder, NaturalWidthIsTheWidestLineUpToTheLimit)
{
    const auto natural = [](const QString &markdown) {
        return assemble(renderMarkdown(markdown), std::nullopt).naturalWidth;
    };
    // Rounded up, as the natural width is, so that the two can be compared exactly.
    const auto unwrapped = [](const QString &text) { return std::ceil(boundingSize(AttributedText(text)).width()); };
    const QString shortLine = QStringLiteral("a short line");
    const QString longLine = QStringLiteral("a longer line, with **some bold** words in it");
    EXPECT_EQ(natural(shortLine), std::ceil(boundingSize(markdownText(shortLine)).width()));
    // Two paragraphs give the larger of their widths, not the sum or the width of the last one
    // measured.
    EXPECT_EQ(natural(shortLine + QStringLiteral("\n\n") + longLine),
              std::ceil(boundingSize(markdownText(longLine)).width()));
    // Lines broken inside one paragraph count each.
    const QString lines = QStringLiteral("first\u2028a much longer second line\u2028third");
    EXPECT_EQ(natural(lines), unwrapped(QStringLiteral("a much longer second line")));
    EXPECT_GT(natural(lines), natural(QStringLiteral("first")));

    QString words;
    // Some 52,900 characters with the spaces, far wider than the limit, and each word is a bold
    // run of its own.
    for (int word = 0; word < 6000; ++word)
        words += QStringLiteral("**word%1** ").arg(word);
    EXPECT_EQ(natural(words), 16384);
}

TEST(MessageBlockBuilder, ImageDisplaySizes)
{
    // Large images shrink in proportion, then each side is raised to at least 16. For 4000 x 100
    // the width limit of 240 gives a height of 6, which becomes 16, so very flat or tiny images
    // lose their proportions; 50 x 30 already fits and is not enlarged.
    const struct {
        QSize pixels;
        QSizeF shown;
    } cases[] = {
        {{1000, 1000}, {110, 110}}, {{4000, 100}, {240, 16}}, {{50, 30}, {50, 30}}, {{10, 5}, {16, 16}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ImageAttachment::displaySize(c.pixels), c.shown) << c.pixels.width() << "x" << c.pixels.height();
}

} // namespace
} // namespace kestrune
