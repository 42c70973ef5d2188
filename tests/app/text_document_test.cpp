#include "app/text_document.h"

#include "render/markdown_renderer.h"
#include "render/message_block_builder.h"
#include "render/table_view.h"
#include "render/text_color.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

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

} // namespace
} // namespace kestrune
