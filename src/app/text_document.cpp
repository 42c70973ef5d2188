#include "app/text_document.h"

#include "render/chat_font_settings.h"
#include "render/text_color.h"
#include "render/text_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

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

AttachmentTextObject *AttachmentTextObject::of(const QTextDocument &document)
{
    return dynamic_cast<AttachmentTextObject *>(document.documentLayout()->handlerForObject(kObjectType));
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
    return item->size(attachmentLineWidth(*document, positionInDocument));
}

void AttachmentTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int positionInDocument,
                                      const QTextFormat &format)
{
    const auto item = attachment(format);
    if (!item)
        return;
    const auto *table = dynamic_cast<const TableAttachment *>(item.get());
    const TableCellHighlights *hits = table && m_tableHighlights ? m_tableHighlights(positionInDocument) : nullptr;
    if (hits)
        table->draw(*painter, rect, *m_palette, *hits);
    else
        item->draw(*painter, rect, *m_palette);
}

qreal attachmentLineWidth(const QTextDocument &document, int positionInDocument)
{
    qreal width = document.textWidth() > 0 ? document.textWidth() - 2 * document.documentMargin() : 1.0e6;
    const QTextBlock block = document.findBlock(positionInDocument);
    if (block.isValid())
        width -= block.blockFormat().leftMargin();
    return std::max<qreal>(width, 1);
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

TextDocumentCache &TextDocumentCache::shared()
{
    static TextDocumentCache cache;
    return cache;
}

std::shared_ptr<QTextDocument> TextDocumentCache::document(const AttributedText &text, const TextPalette &palette,
                                                           qreal width, Use use)
{
    if (text.isEmpty())
        return nullptr;
    const QFont font = ChatFontSettings::current().bodyFont;
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
        return entry.text.identity() == text.identity() && entry.palette == &palette
            && std::abs(entry.width - width) <= 0.5 && entry.font == font;
    });
    if (found != m_entries.end()) {
        if (use == Use::Show)
            std::rotate(found, found + 1, m_entries.end()); // the last to go
        return use == Use::Show ? m_entries.back().document : found->document;
    }
    auto document = std::make_shared<QTextDocument>();
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    AttachmentTextObject::registerHandler(*document, palette);
    // Filled before it has a width: a document with one lays out again on every insertion.
    fillTextDocument(*document, text, palette);
    document->setTextWidth(std::max<qreal>(width, 1));
    ++m_fills;
    m_characters += text.length();
    Entry entry{text, &palette, width, font, document};
    if (use == Use::Show)
        m_entries.push_back(std::move(entry));
    else
        m_entries.insert(m_entries.begin(), std::move(entry));
    // A document just shown stays, however large: it is on screen now.
    trim(use == Use::Show ? std::optional(m_entries.size() - 1) : std::nullopt);
    return document;
}

void TextDocumentCache::clear()
{
    m_entries.clear();
    m_characters = 0;
}

void TextDocumentCache::trim(std::optional<std::size_t> keep)
{
    std::size_t index = 0;
    while (index < m_entries.size() && (m_entries.size() > kMaxDocuments || m_characters > kMaxCharacters)) {
        if (keep && index == *keep) {
            ++index;
            continue;
        }
        m_characters -= m_entries[index].text.length();
        m_entries.erase(m_entries.begin() + qsizetype(index));
        if (keep && index < *keep)
            --*keep;
    }
}

} // namespace kestrune
