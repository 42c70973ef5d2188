#include "app/text_document.h"

#include "render/chat_font_settings.h"
#include "render/text_color.h"
#include "render/text_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kestrune::detail {
// Carries an attachment inside a QTextFormat property.
struct AttachmentHolder {
    std::shared_ptr<const TextAttachment> attachment;
};
} // namespace kestrune::detail

Q_DECLARE_METATYPE(kestrune::detail::AttachmentHolder)

namespace kestrune {

using detail::AttachmentHolder;

namespace {

QTextBlockFormat blockFormat(const std::optional<ParagraphStyle> &style)
{
    QTextBlockFormat format;
    if (!style)
        return format;
    format.setAlignment(style->alignment);
    format.setTopMargin(style->paragraphSpacingBefore);
    format.setBottomMargin(style->paragraphSpacing);
    format.setLeftMargin(style->headIndent);
    format.setTextIndent(style->firstLineHeadIndent - style->headIndent);
    // A document block cannot carry a line length of its own: only the tail indent from the right edge
    // carries over. Its lines break as the document's text option says (at words, else anywhere).
    if (style->tailIndent < 0)
        format.setRightMargin(-style->tailIndent);
    format.setLineHeight(style->lineSpacing, QTextBlockFormat::LineDistanceHeight);
    return format;
}

} // namespace

AttachmentTextObject::AttachmentTextObject(const TextPalette &palette, QObject *parent)
    : QObject(parent), m_palette(&palette)
{
}

AttachmentTextObject *AttachmentTextObject::registerHandler(QTextDocument &document, const TextPalette &palette)
{
    auto *handler = new AttachmentTextObject(palette, &document);
    document.documentLayout()->registerHandler(kObjectType, handler);
    return handler;
}

std::shared_ptr<const TextAttachment> AttachmentTextObject::attachment(const QTextFormat &format)
{
    return format.property(kAttachmentProperty).value<AttachmentHolder>().attachment;
}

QSizeF AttachmentTextObject::intrinsicSize(QTextDocument *document, int positionInDocument, const QTextFormat &format)
{
    const auto item = attachment(format);
    if (!item)
        return {};
    // The room a table has: the text width less the document margins and its paragraph's indent.
    qreal width = document->textWidth() > 0 ? document->textWidth() - 2 * document->documentMargin() : 1.0e6;
    const QTextBlock block = document->findBlock(positionInDocument);
    if (block.isValid())
        width -= block.blockFormat().leftMargin();
    return item->size(std::max<qreal>(width, 1));
}

void AttachmentTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                      const QTextFormat &format)
{
    if (const auto item = attachment(format))
        item->draw(*painter, rect, *m_palette);
}

void fillTextDocument(QTextDocument &document, const AttributedText &text, const TextPalette &palette)
{
    document.clear();
    QTextCursor cursor(&document);
    const QFont defaultFont = ChatFontSettings::current().bodyFont;
    document.setDefaultFont(defaultFont);
    const QString &string = text.string();
    bool blockStart = true;
    for (const auto &run : text.runs()) {
        const TextAttributes &attributes = run.attributes();
        const QTextCharFormat format = textCharFormat(attributes, palette, defaultFont);
        qsizetype position = run.start;
        const qsizetype end = run.start + run.length;
        while (position < end) {
            if (blockStart) {
                cursor.setBlockFormat(blockFormat(attributes.paragraphStyle));
                blockStart = false;
            }
            const qsizetype newline = string.indexOf(u'\n', position);
            const qsizetype pieceEnd = newline < 0 || newline >= end ? end : newline;
            QStringView piece = QStringView(string).mid(position, pieceEnd - position);
            qsizetype offset = 0;
            while (offset < piece.size()) {
                const qsizetype at = attributes.attachment ? piece.indexOf(kAttachmentCharacter, offset) : -1;
                if (at < 0) {
                    cursor.insertText(piece.mid(offset).toString(), format);
                    break;
                }
                if (at > offset)
                    cursor.insertText(piece.mid(offset, at - offset).toString(), format);
                QTextCharFormat object = format;
                object.setObjectType(AttachmentTextObject::kObjectType);
                object.setProperty(AttachmentTextObject::kAttachmentProperty,
                                   QVariant::fromValue(AttachmentHolder{attributes.attachment}));
                cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
                offset = at + 1;
            }
            position = pieceEnd;
            if (position < end && string[position] == u'\n') {
                cursor.insertBlock(QTextBlockFormat(), format);
                blockStart = true;
                ++position;
            }
        }
    }
}

} // namespace kestrune
