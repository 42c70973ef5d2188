#include "app/text_document.h"

#include "render/markdown_renderer.h"
#include "render/message_block_builder.h"
#include "render/table_view.h"
#include "render/text_color.h"

#include <QAbstractTextDocumentLayout>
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

} // namespace
} // namespace kestrune
