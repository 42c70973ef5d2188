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

constexpr int kAttachmentNumberProperty = AttachmentTextObject::kAttachmentProperty + 1;
constexpr int kHalfXHeightProperty = AttachmentTextObject::kAttachmentProperty + 2;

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
    // Kept in the format when it was made: measuring its font again for every object is slow.
    const QVariant kept = format.property(kHalfXHeightProperty);
    return kept.isValid() ? kept.toReal() : QFontMetrics(format.toCharFormat().font()).xHeight() / 2.0;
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
    return reportedSize(*item, item->size(attachmentLineWidth(*document, positionInDocument)), format);
}

void AttachmentTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document,
                                      int positionInDocument, const QTextFormat &format)
{
    const auto item = attachment(format);
    if (!item)
        return;
    const auto *table = dynamic_cast<const TableAttachment *>(item.get());
    const TableCellHighlights *hits = table && m_tableHighlights ? m_tableHighlights(positionInDocument) : nullptr;
    if (hits)
        table->draw(*painter, rect, *m_palette, *hits);
    else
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

qreal attachmentLineWidth(const QTextDocument &document, int positionInDocument)
{
    qreal width = document.textWidth() > 0 ? document.textWidth() - 2 * document.documentMargin() : 1.0e6;
    const QTextBlock block = document.findBlock(positionInDocument);
    if (block.isValid())
        width -= block.blockFormat().leftMargin();
    return std::max<qreal>(width, 1);
}

namespace {

// The formats of one fill: those of text made once per attributes (TextCharFormats), and those of attachments'
// object characters, which differ in the attachment alone, made once per format around them and box.
class FillFormats {
public:
    FillFormats(const TextPalette &palette, const QFont &defaultFont)
        : m_text(palette, defaultFont), m_defaultFont(defaultFont)
    {
    }

    QTextCharFormat text(const TextAttributes &attributes)
    {
        if (!attributes.attachment)
            return m_text.of(attributes);
        // Each formula's run has attributes of its own: its format is that of the attributes around it.
        TextAttributes around = attributes;
        around.attachment.reset();
        return m_text.byValue(around);
    }

    // The format of an attachment's object character: around, its run's text format, and lineWidth, the
    // document's text width.
    QTextCharFormat object(const TextAttributes &attributes, const QTextCharFormat &around, qreal lineWidth)
    {
        const TextAttachment &attachment = *attributes.attachment;
        // An attachment that reaches below the baseline is middle-aligned with a font of its x-height.
        int xHeight = 0;
        if (const qreal descent = attachment.descent(); descent != 0)
            xHeight = std::max(qRound(2 * (attachment.size(lineWidth).height() - 2 * descent)), 1);
        auto kept = std::find_if(m_objects.begin(), m_objects.end(), [&](const ObjectFormat &format) {
            return format.xHeight == xHeight && format.around == around;
        });
        if (kept == m_objects.end()) {
            QTextCharFormat format = around;
            format.setObjectType(AttachmentTextObject::kObjectType);
            if (xHeight > 0) {
                const QFont font = fontWithXHeight(xHeight, m_defaultFont);
                format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                format.setFont(font);
                format.setProperty(kHalfXHeightProperty, QFontMetrics(font).xHeight() / 2.0);
            }
            if (m_objects.size() == kKeptObjectFormats)
                m_objects.erase(m_objects.begin());
            kept = m_objects.insert(m_objects.end(), {around, xHeight, std::move(format)});
        }
        QTextCharFormat format = kept->format;
        format.setProperty(AttachmentTextObject::kAttachmentProperty,
                           QVariant::fromValue(AttachmentHolder{attributes.attachment}));
        // The document hashes a property of a type of ours by its type's name alone: without a number of its
        // own, every attachment's format would be compared with all those before it.
        format.setProperty(kAttachmentNumberProperty, ++m_attachments);
        return format;
    }

private:
    static constexpr std::size_t kKeptObjectFormats = 8; // bounds the comparisons per attachment

    struct ObjectFormat {
        QTextCharFormat around;
        int xHeight; // 0: on the baseline
        QTextCharFormat format;
    };

    TextCharFormats m_text;
    QFont m_defaultFont;
    std::vector<ObjectFormat> m_objects; // the newest last
    int m_attachments = 0;
};

} // namespace

void fillTextDocument(QTextDocument &document, const AttributedText &text, const TextPalette &palette)
{
    document.clear();
    QTextCursor cursor(&document);
    const QFont defaultFont = ChatFontSettings::current().bodyFont;
    document.setDefaultFont(defaultFont);
    // In one edit block the document lays its text out once, at the end: an insertion outside one lays out
    // its whole paragraph again, and a paragraph of many runs cost the square of their number.
    cursor.beginEditBlock();
    const QString &string = text.string();
    FillFormats formats(palette, defaultFont);
    bool blockStart = true;
    for (const auto &run : text.runs()) {
        const TextAttributes &attributes = run.attributes();
        const QTextCharFormat format = formats.text(attributes);
        const QStringView runText = QStringView(string).mid(run.start, run.length);
        qsizetype position = 0;
        while (position < runText.size()) {
            if (blockStart) {
                cursor.setBlockFormat(blockFormat(attributes.paragraphStyle));
                blockStart = false;
            }
            const qsizetype newline = runText.indexOf(u'\n', position);
            const qsizetype pieceEnd = newline < 0 ? runText.size() : newline;
            const QStringView piece = runText.mid(position, pieceEnd - position);
            qsizetype offset = 0;
            while (offset < piece.size()) {
                const qsizetype at = attributes.attachment ? piece.indexOf(kAttachmentCharacter, offset) : -1;
                if (at < 0) {
                    cursor.insertText(piece.mid(offset).toString(), format);
                    break;
                }
                if (at > offset)
                    cursor.insertText(piece.mid(offset, at - offset).toString(), format);
                const QTextCharFormat object = formats.object(attributes, format, document.textWidth());
                cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
                offset = at + 1;
            }
            position = pieceEnd;
            if (position < runText.size()) { // at a line break
                cursor.insertBlock(QTextBlockFormat(), format);
                blockStart = true;
                ++position;
            }
        }
    }
    // A paragraph's layout drops its shaped glyphs once its lines are broken, so that every paint shaped the
    // visible lines again, and a line of many runs costs as much as laying it out: the layout keeps them.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    cursor.endEditBlock();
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
    // Given its width first: filled in one edit block, it is then laid out once, at that width.
    document->setTextWidth(std::max<qreal>(width, 1));
    fillTextDocument(*document, text, palette);
    ++m_fills;
    m_bytes += text.length() * kBytesPerLaidOutCharacter;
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
    m_bytes = 0;
}

void TextDocumentCache::trim(std::optional<std::size_t> keep)
{
    std::size_t index = 0;
    while (index < m_entries.size() && (m_entries.size() > kMaxDocuments || m_bytes > kMaxBytes)) {
        if (keep && index == *keep) {
            ++index;
            continue;
        }
        m_bytes -= m_entries[index].text.length() * kBytesPerLaidOutCharacter;
        m_entries.erase(m_entries.begin() + qsizetype(index));
        if (keep && index < *keep)
            --*keep;
    }
}

} // namespace kestrune
