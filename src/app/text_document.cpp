#include "app/text_document.h"

#include "render/chat_font_settings.h"
#include "render/text_color.h"
#include "render/text_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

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

// QTextDocument sets an inline object's bottom on the baseline, except with AlignMiddle, where it centres
// the object on half the x-height of the object's font: ascent = (height + x / 2) / 2 and descent =
// (height - x / 2) / 2, x in whole pixels. An attachment that reaches below the baseline takes that
// alignment with a font whose x-height is twice its ascent less its descent, and reports a height that
// covers both: its baseline is then the line's, and the line has room for all of it.
qreal halfXHeight(const QTextFormat &format)
{
    return QFontMetrics(format.toCharFormat().font()).xHeight() / 2.0;
}

QFont fontWithXHeight(int xHeight, QFont font)
{
    static QHash<int, QFont> fonts; // main thread only, as the documents are
    xHeight = std::max(xHeight, 1);
    if (const auto it = fonts.constFind(xHeight); it != fonts.cend())
        return *it;
    const int reference = 100;
    font.setPixelSize(reference);
    const int referenceXHeight = std::max(QFontMetrics(font).xHeight(), 1);
    int pixelSize = std::max(1, xHeight * reference / referenceXHeight);
    // x-heights grow with the pixel size, a pixel or so at a time: close in on the wanted one.
    for (int step = 0; step < 16; ++step) {
        font.setPixelSize(pixelSize);
        const int measured = QFontMetrics(font).xHeight();
        if (measured == xHeight)
            break;
        const int next = std::max(1, pixelSize + (measured < xHeight ? 1 : -1));
        if (next == pixelSize)
            break;
        pixelSize = next;
    }
    fonts.insert(xHeight, font);
    return font;
}

// The height the document lays out for an attachment's box: one that gives the line room for the box above
// and below the baseline.
QSizeF reportedSize(const TextAttachment &attachment, QSizeF size, const QTextFormat &format)
{
    const qreal descent = attachment.descent();
    if (descent == 0 || format.toCharFormat().verticalAlignment() != QTextCharFormat::AlignMiddle)
        return size;
    const qreal ascent = size.height() - descent;
    const qreal half = halfXHeight(format);
    return {size.width(), std::max(2 * ascent - half, 2 * descent + half)};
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
    return reportedSize(*item, item->size(std::max<qreal>(width, 1)), format);
}

void AttachmentTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document,
                                      int positionInDocument, const QTextFormat &format)
{
    if (const auto item = attachment(format))
        item->draw(*painter, box(*item, rect, document, positionInDocument), *m_palette);
}

QRectF AttachmentTextObject::box(const TextAttachment &item, const QRectF &rect, const QTextDocument *document,
                                 int positionInDocument)
{
    if (item.descent() == 0 || !document)
        return rect;
    const QTextBlock block = document->findBlock(positionInDocument);
    const QTextLine line = block.isValid() && block.layout()
        ? block.layout()->lineForTextPosition(positionInDocument - block.position())
        : QTextLine();
    if (!line.isValid())
        return rect;
    // The document draws a middle-aligned object centred in its line's unrounded height: from there, the
    // line's baseline.
    const qreal lineHeight = line.ascent() + line.descent() + (line.leadingIncluded() ? std::max(line.leading(), 0.0) : 0);
    const qreal baseline = rect.top() - (lineHeight - rect.height()) / 2 + line.ascent();
    const QSizeF size = item.size(rect.width());
    return QRectF(QPointF(rect.left(), baseline + item.descent() - size.height()), size);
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
                if (const qreal descent = attributes.attachment->descent(); descent != 0) {
                    const qreal ascent = attributes.attachment->size(document.textWidth()).height() - descent;
                    object.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                    object.setFont(fontWithXHeight(qRound(2 * (ascent - descent)), defaultFont));
                }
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
