#include "app/text_document.h"

#include "base/background_work.h"
#include "base/user_defaults.h"

#include "render/markdown_renderer.h"
#include "render/message_block_builder.h"
#include "render/table_view.h"
#include "render/text_color.h"
#include "../event_loop.h"
#include "../thread_names.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(TextDocument, CarriesParagraphsStylesAndAttachments)
{
    const auto blocks = renderMarkdown(QStringLiteral("Intro **bold**\n\n- item\n\n  | a | b |\n  |---|---|\n  | 1 | 2 |"));
    ASSERT_EQ(blocks.size(), 1u);
    const AttributedText &text = blocks[0].asText()->text;

    QTextDocument document;
    document.setDocumentMargin(0);
    document.setTextWidth(400);
    AttachmentTextObject::registerHandler(document, TextPalette::light());
    fillTextDocument(document, text, TextPalette::light());

    EXPECT_EQ(document.toPlainText(), text.string());
    const QTextBlock first = document.firstBlock();
    EXPECT_EQ(first.blockFormat().bottomMargin(), 9);
    const QTextBlock item = first.next();
    EXPECT_EQ(item.blockFormat().leftMargin(), 16);

    // The table sits in the item's paragraph: the handler finds it and sizes it for the indented line.
    const qsizetype at = text.string().indexOf(kAttachmentCharacter);
    ASSERT_GE(at, 0);
    QTextCursor cursor(&document);
    cursor.setPosition(int(at) + 1);
    const QTextCharFormat format = cursor.charFormat();
    EXPECT_EQ(format.objectType(), AttachmentTextObject::kObjectType);
    const auto attachment = std::dynamic_pointer_cast<const TableAttachment>(AttachmentTextObject::attachment(format));
    ASSERT_TRUE(attachment);
    QTextObjectInterface *handler = document.documentLayout()->handlerForObject(AttachmentTextObject::kObjectType);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->intrinsicSize(&document, int(at), format), attachment->metrics(400 - 16).size);
}

TEST(TextDocumentCache, SharesOneDocumentPerTextPaletteAndWidth)
{
    TextDocumentCache cache;
    const AttributedText text(QStringLiteral("some words to lay out"));
    const auto first = cache.document(text, TextPalette::light(), 300);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->textWidth(), 300);
    EXPECT_EQ(first->toPlainText(), text.string());
    struct Case {
        const char *name;
        AttributedText text;
        const TextPalette *palette;
        qreal width;
        bool same;
    };
    const Case cases[] = {
        {"a copy of the text, within half a point", AttributedText(text), &TextPalette::light(), 300.4, true},
        {"another width", text, &TextPalette::light(), 200, false},
        {"the other appearance", text, &TextPalette::dark(), 300, false},
        {"an equal text rendered again", AttributedText(QStringLiteral("some words to lay out")),
         &TextPalette::light(), 300, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache.document(c.text, *c.palette, c.width) == first, c.same);
    }
    EXPECT_EQ(cache.fills(), 4);
    EXPECT_FALSE(cache.document(AttributedText(), TextPalette::light(), 300));
}

TEST(TextDocumentCache, KeepsWhatWasUsedLastWithinItsBounds)
{
    TextDocumentCache cache;
    const auto &light = TextPalette::light();
    std::vector<AttributedText> texts;
    for (std::size_t index = 0; index < TextDocumentCache::kMaxDocuments + 20; ++index)
        texts.emplace_back(QStringLiteral("text %1").arg(index));
    const auto shown = cache.document(texts[1], light, 100);
    for (std::size_t index = 2; index < texts.size(); ++index) {
        (void)cache.document(texts[index], light, 100);
        (void)cache.document(texts[0], light, 100); // in use all along
    }
    EXPECT_LE(cache.size(), TextDocumentCache::kMaxDocuments);
    const qint64 fills = cache.fills();
    (void)cache.document(texts[0], light, 100);
    EXPECT_EQ(cache.fills(), fills) << "the one in use stayed";
    EXPECT_NE(cache.document(texts[1], light, 100), shown) << "the oldest went";
    EXPECT_EQ(shown->toPlainText(), texts[1].string()) << "a document gone from the cache lives on with its view";

    // Bytes bound it too: nine texts of 200,000 characters hold far more laid out than the budget allows.
    const QString line = QString(99, u'x') + u'\n';
    std::vector<AttributedText> large;
    for (int index = 0; index < 9; ++index)
        large.emplace_back(line.repeated(2000) + QString::number(index));
    for (const AttributedText &text : large)
        (void)cache.document(text, light, 800);
    EXPECT_LE(cache.bytes(), TextDocumentCache::kMaxBytes);
    const qint64 beforeFirst = cache.fills();
    (void)cache.document(large.front(), light, 800);
    EXPECT_EQ(cache.fills(), beforeFirst + 1) << "the first large one went";
    // A text larger than the bound is still laid out, once.
    const AttributedText huge(line.repeated(int(TextDocumentCache::kMaxBytes / TextDocumentCache::kBytesPerLaidOutCharacter / line.size()) + 1));
    (void)cache.document(huge, light, 100);
    EXPECT_EQ(cache.size(), 1u);
    const qint64 afterHuge = cache.fills();
    (void)cache.document(huge, light, 100);
    EXPECT_EQ(cache.fills(), afterHuge);
}

TEST(TextDocumentCache, MeasuredDocumentsAreShownLaterAndGoFirst)
{
    TextDocumentCache cache;
    const auto &light = TextPalette::light();
    using Use = TextDocumentCache::Use;
    const AttributedText measured(QStringLiteral("measured ahead of the reader"));
    const auto document = cache.document(measured, light, 100, Use::Measure);
    EXPECT_EQ(cache.document(measured, light, 100, Use::Show), document) << "the row scrolled in shows it";

    const AttributedText onlyMeasured(QStringLiteral("never shown"));
    (void)cache.document(onlyMeasured, light, 100, Use::Measure);
    std::vector<AttributedText> shown;
    for (std::size_t index = 0; index + 2 < TextDocumentCache::kMaxDocuments; ++index) {
        shown.emplace_back(QStringLiteral("shown %1").arg(index));
        (void)cache.document(shown.back(), light, 100, Use::Show);
    }
    // Full now: one more shown document pushes out the one only measured, not the shown ones.
    const AttributedText last(QStringLiteral("one more"));
    (void)cache.document(last, light, 100, Use::Show);
    const qint64 fills = cache.fills();
    (void)cache.document(measured, light, 100, Use::Show);
    (void)cache.document(shown.front(), light, 100, Use::Show);
    EXPECT_EQ(cache.fills(), fills);
    (void)cache.document(onlyMeasured, light, 100, Use::Show);
    EXPECT_EQ(cache.fills(), fills + 1);
}

// A long text laid out on the layout thread: the main thread gets the document the cache would have made
// itself, laid out the same, owned by the main thread and kept, without filling anything.
TEST(TextDocumentCache, PreparesDocumentsOnTheLayoutThread)
{
    TextDocumentCache cache;
    const auto &light = TextPalette::light();
    using Use = TextDocumentCache::Use;
    QString markdown;
    for (int section = 0; section < 40; ++section) {
        markdown += QStringLiteral("Section %1 has **bold**, *italic* and `code` words, and a [link](https://example.com).\n\n"
                                   "- an item\n  - a nested one\n\n| a | b |\n|---|---|\n| %1 | two |\n\n"
                                   "```\nint x = %1;\n```\n\n")
                        .arg(section);
    }
    const AttributedText text = MessageBlockBuilder::assemble(renderMarkdown(markdown), std::nullopt).text;
    ASSERT_FALSE(TextDocumentCache::isLight(text));

    int ready = 0;
    cache.prepare(text, light, 500, Use::Measure, QStringLiteral("measured"), [&] { ++ready; });
    EXPECT_FALSE(cache.isPreparingToShow()) << "only measured";
    cache.prepare(text, light, 500, Use::Show, QStringLiteral("shown"), [&] { ++ready; }); // the same document: one layout
    EXPECT_TRUE(cache.isPreparingToShow());
    EXPECT_FALSE(cache.contains(text, light, 500));
    ASSERT_TRUE(testing::pumpUntil([&] { return ready == 2; }));
    EXPECT_EQ(cache.backgroundFills(), 1);
    ASSERT_TRUE(cache.contains(text, light, 500));
    const auto document = cache.document(text, light, 500);
    EXPECT_EQ(cache.fills(), 0);
    EXPECT_EQ(document->thread(), QThread::currentThread());
    cache.prepare(text, light, 500, Use::Show, QStringLiteral("shown"), [&] { ++ready; });
    EXPECT_EQ(ready, 3) << "a kept document is ready at once";

    QTextDocument here;
    here.setDocumentMargin(0);
    here.setTextWidth(500);
    AttachmentTextObject::registerHandler(here, light);
    fillTextDocument(here, text, light);
    EXPECT_EQ(document->documentLayout()->documentSize(), here.documentLayout()->documentSize());
    for (QTextBlock a = document->begin(), b = here.begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next())
        EXPECT_EQ(document->documentLayout()->blockBoundingRect(a), here.documentLayout()->blockBoundingRect(b));
}

// What the layout thread makes for a cache that was cleared meanwhile is dropped, and nobody is called.
TEST(TextDocumentCache, DropsDocumentsPreparedBeforeAClear)
{
    TextDocumentCache cache;
    const auto &light = TextPalette::light();
    const AttributedText text(QStringLiteral("a long line of words ").repeated(800));
    int ready = 0;
    cache.prepare(text, light, 400, TextDocumentCache::Use::Show, QStringLiteral("row"), [&] { ++ready; });
    cache.clear();
    // The layout thread takes one request after the other: once the next is ready, the first came back too.
    const AttributedText next(QStringLiteral("next"));
    bool nextReady = false;
    cache.prepare(next, light, 400, TextDocumentCache::Use::Show, QStringLiteral("row"), [&] { nextReady = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return nextReady; }));
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(cache.contains(text, light, 400));
    EXPECT_EQ(cache.size(), 1u);
}

// A row whose rendering changes while its text is laid out (formulas typeset in pieces), or whose width does (the
// window resized), waits only for the newest: the older documents are not laid out, or are dropped, unless another
// row waits for the same one.
TEST(TextDocumentCache, ANewerTextOfASlotSupersedesTheOlderOnes)
{
    TextDocumentCache cache;
    const auto &light = TextPalette::light();
    const auto longText = [](const char *word) { return AttributedText(QString::fromLatin1(word).repeated(4000)); };
    const AttributedText first = longText("first ");
    const AttributedText second = longText("second ");
    const AttributedText newest = longText("newest ");
    const AttributedText shared = longText("shared ");
    QStringList ready;
    const auto prepare = [&](const AttributedText &text, const char *slot, const char *name, qreal width = 400) {
        cache.prepare(text, light, width, TextDocumentCache::Use::Show, QString::fromLatin1(slot),
                      [&ready, name] { ready.append(QString::fromLatin1(name)); });
    };
    prepare(first, "row", "first");
    prepare(second, "row", "second");
    prepare(shared, "row", "shared in row");
    prepare(shared, "other row", "shared in other row");
    prepare(newest, "row", "newest");
    prepare(newest, "row", "newest wider", 500);
    ASSERT_TRUE(testing::pumpUntil([&] { return !cache.isPreparing(); }));
    EXPECT_EQ(ready.join(u", "), QStringLiteral("shared in other row, newest wider"));
    EXPECT_FALSE(cache.contains(first, light, 400));
    EXPECT_FALSE(cache.contains(second, light, 400));
    EXPECT_TRUE(cache.contains(shared, light, 400));
    EXPECT_FALSE(cache.contains(newest, light, 400));
    EXPECT_TRUE(cache.contains(newest, light, 500));
    EXPECT_EQ(cache.backgroundFills(), 2);
}

// A chat shown by a last callback once the quit has begun may make the cache then: it starts no layout thread,
// which nothing would wait for.
TEST(TextDocumentCacheDeathTest, OneMadeDuringTheQuitStartsNoThread)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();
            const qsizetype threads = testing::threadNames().size();
            TextDocumentCache cache;
            bool ready = false;
            cache.prepare(AttributedText(QStringLiteral("word ").repeated(4000)), TextPalette::light(), 400,
                          TextDocumentCache::Use::Show, QStringLiteral("row"), [&ready] { ready = true; });
            const bool noThread = testing::threadNames().size() == threads;
            if (!noThread || cache.isPreparing())
                std::fprintf(stderr, "new thread %d, preparing %d\n", !noThread, cache.isPreparing());
            // _Exit runs no destructor: the settings' temporary folder, made when the cache read the chat's font, goes
            // by hand, by the path the settings made it at. An orderly exit would tear Qt's fonts down under the
            // application object, which stays.
            const QString settingsFolder = UserDefaults::standard().testingFolder();
            const bool removed = !settingsFolder.isEmpty() && QDir(settingsFolder).removeRecursively();
            std::_Exit(stopped && noThread && !cache.isPreparing() && !ready && removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TextDocument, ACodeBlockLineWrapsInsideTheBlock)
{
    const AttributedText code = MessageBlockBuilder::codeBlockText(std::nullopt, QString(400, u'x'));
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setTextWidth(300);
    fillTextDocument(document, code, TextPalette::light());
    ASSERT_GT(document.documentLayout()->documentSize().height(), 0); // lays the document out

    const QTextLayout *lines = document.firstBlock().layout();
    ASSERT_TRUE(lines);
    ASSERT_GT(lines->lineCount(), 1);
    for (int i = 0; i < lines->lineCount(); ++i) {
        const QTextLine line = lines->lineAt(i);
        EXPECT_GE(line.x(), 10);
        EXPECT_LE(line.x() + line.naturalTextWidth(), 290) << "line " << i;
    }
}

// A message that opens with code has a one-point line above its block, and an empty line of text is as tall as
// the font of its own line break: not a line of body text, which left a blank line above the code.
TEST(TextDocument, AnEmptyLineIsAsTallAsItsOwnFont)
{
    const std::vector<MessageBlock> blocks = renderMarkdown(QStringLiteral("```bash\nls\n```"));
    const AttributedText text = MessageBlockBuilder::assemble(blocks, std::nullopt).text;
    ASSERT_TRUE(text.string().startsWith(u'\n'));
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setTextWidth(400);
    fillTextDocument(document, text, TextPalette::light());
    ASSERT_GT(document.documentLayout()->documentSize().height(), 0); // lays the document out

    const QRectF spacer = document.documentLayout()->blockBoundingRect(document.firstBlock());
    EXPECT_LE(spacer.height(), 2);
    // The code block starts right below it, its own spacing above it.
    const QRectF code = document.documentLayout()->blockBoundingRect(document.firstBlock().next());
    EXPECT_LE(code.top() - spacer.bottom(), document.firstBlock().next().blockFormat().topMargin() + 1);
}

// A box of a given size that reaches descent below the baseline and remembers where it was drawn.
class DeepBox final : public TextAttachment {
public:
    DeepBox(QSizeF size, qreal descent) : m_size(size), m_descent(descent) {}
    QSizeF size(qreal) const override { return m_size; }
    qreal descent() const override { return m_descent; }
    void draw(QPainter &, const QRectF &rect, const TextPalette &) const override { drawnAt = rect; }
    QString sourceText() const override { return {}; }
    mutable QRectF drawnAt;

private:
    QSizeF m_size;
    qreal m_descent;
};

// An attachment's box reaches as far below the line's baseline as it says, and the line has room for it.
TEST(TextDocument, AttachmentsReachTheirDescentBelowTheBaseline)
{
    struct Case {
        const char *name;
        QSizeF size;
        qreal descent;
    };
    const Case cases[] = {
        {"a formula a little below", {30, 14}, 3.5},
        {"a tall formula", {40, 48}, 3.5},
        {"a deep formula", {30, 40}, 18},
        {"mostly below the baseline", {10, 6}, 8},
        {"on the baseline", {20, 20}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto box = std::make_shared<DeepBox>(c.size, c.descent);
        AttributedTextBuilder text;
        text.append(u"Text ", noAttributes());
        TextAttributes attributes;
        attributes.attachment = box;
        text.append(QStringView(&kAttachmentCharacter, 1), attributes);
        text.append(u" more", noAttributes());

        QTextDocument document;
        document.setDocumentMargin(0);
        document.setTextWidth(400);
        AttachmentTextObject::registerHandler(document, TextPalette::light());
        fillTextDocument(document, text.take(), TextPalette::light());
        QImage canvas(400, 200, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        document.drawContents(&painter);
        painter.end();

        const QTextLine line = document.firstBlock().layout()->lineAt(0);
        const qreal baseline = line.y() + line.ascent();
        EXPECT_EQ(box->drawnAt.size(), c.size);
        EXPECT_NEAR(box->drawnAt.bottom(), baseline + c.descent, 0.01);
        EXPECT_GE(line.ascent() + 0.01, c.size.height() - c.descent);
        EXPECT_GE(line.descent() + 0.01, c.descent);
        // Little more room than the box needs.
        EXPECT_LE(line.descent(), std::max(c.descent, QFontMetricsF(document.defaultFont()).descent()) + 0.5);
    }
}


// However many runs, formulas and lines a text holds, filling a document changes it once, so it is laid out
// once: a change per run laid its paragraph out again each time.
TEST(TextDocument, IsFilledInOneChange)
{
    TextAttributes bold;
    bold.font = QFont(QStringLiteral("Sans"), 13, QFont::Bold);
    const SharedAttributes shared[] = {noAttributes(), shareAttributes(bold)};
    AttributedTextBuilder builder;
    for (int word = 0; word < 600; ++word) {
        builder.append(QStringLiteral("word%1").arg(word), shared[word % 2]);
        builder.append(u" ", noAttributes());
        if (word % 20 == 0) {
            TextAttributes formula;
            formula.attachment = std::make_shared<DeepBox>(QSizeF(12, 14), word % 40 ? 3.5 : 0);
            builder.append(QStringView(&kAttachmentCharacter, 1), formula);
        }
        if (word % 100 == 99)
            builder.append(u"\n", noAttributes());
    }
    const AttributedText text = builder.take();

    const auto changesToFill = [](QTextDocument &document, const AttributedText &filling) {
        document.setDocumentMargin(0);
        document.setTextWidth(400);
        AttachmentTextObject::registerHandler(document, TextPalette::light());
        int changes = 0;
        QObject::connect(&document, &QTextDocument::contentsChange, [&] { ++changes; });
        fillTextDocument(document, filling, TextPalette::light());
        return changes;
    };
    QTextDocument oneRun;
    QTextDocument document;
    EXPECT_EQ(changesToFill(document, text), changesToFill(oneRun, AttributedText(QStringLiteral("word"))));
    EXPECT_EQ(document.toPlainText(), text.string());
    EXPECT_EQ(document.blockCount(), 7);
    // Every formula keeps its own attachment.
    int formulas = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.objectType() == AttachmentTextObject::kObjectType) {
                const qsizetype at = fragment.fragment().position();
                EXPECT_EQ(AttachmentTextObject::attachment(format), text.attributesAt(at).attachment);
                ++formulas;
            }
        }
    }
    EXPECT_EQ(formulas, 30);
}

} // namespace
} // namespace kestrune
