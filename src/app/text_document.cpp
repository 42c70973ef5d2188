#include "app/text_document.h"

#include "base/background_work.h"
#include "base/main_thread.h"
#include "base/pool_task.h"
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
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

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
    if (style->fixedLineHeight > 0)
        format.setLineHeight(style->fixedLineHeight, QTextBlockFormat::FixedHeight);
    else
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
    // Documents are filled on the main thread and on the layout thread.
    static std::mutex mutex;
    static QHash<int, QFont> fonts;
    xHeight = std::max(xHeight, 1);
    {
        std::lock_guard lock(mutex);
        if (const auto it = fonts.constFind(xHeight); it != fonts.cend())
            return *it;
    }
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
    std::lock_guard lock(mutex);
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
    fillTextDocument(document, text, palette, ChatFontSettings::current().bodyFont);
}

void fillTextDocument(QTextDocument &document, const AttributedText &text, const TextPalette &palette,
                      const QFont &defaultFont)
{
    document.clear();
    QTextCursor cursor(&document);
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
                // An empty paragraph is as tall as this font: the one-point line above a message's opening
                // code block would otherwise be a line of the document's font.
                cursor.setBlockCharFormat(format);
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

std::shared_ptr<QTextDocument> TextDocumentCache::makeDocument(const Key &key)
{
    auto document = std::make_shared<QTextDocument>();
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    AttachmentTextObject::registerHandler(*document, *key.palette);
    // Given its width first: filled in one edit block, it is then laid out once, at that width.
    document->setTextWidth(std::max<qreal>(key.width, 1));
    fillTextDocument(*document, key.text, *key.palette, key.font);
    return document;
}

// One thread, a QThread: the document's layout starts timers, which need its event dispatcher, and moves them
// with the document to the main thread.
struct TextDocumentCache::Layout {
    QThreadPool pool;
    BackgroundWork::Registration registration;
    std::atomic<qint64> laidOut = 0; // lives until the pool is waited for

    Layout()
    {
        pool.setMaxThreadCount(1);
        // The thread stays, and with it the fonts it has loaded; it ends when quitting waits for the pool.
        pool.setExpiryTimeout(-1);
        pool.setObjectName(QStringLiteral("kestrune.layout"));
        registration = BackgroundWork::shared().add(BackgroundWork::ownerOf(pool, pool.objectName()));
    }
};

TextDocumentCache::TextDocumentCache()
    : m_self(std::make_shared<TextDocumentCache *>(this)), m_layout(std::make_unique<Layout>())
{
}

TextDocumentCache::~TextDocumentCache()
{
    m_self.reset(); // documents still on their way are dropped
    waitForTasks(m_layout->pool);
}

TextDocumentCache &TextDocumentCache::shared()
{
    static TextDocumentCache cache;
    return cache;
}

qsizetype TextDocumentCache::weight(const AttributedText &text)
{
    return text.length() + qsizetype(text.runs().size()) * kRunWeight;
}

bool TextDocumentCache::Key::matches(const Key &other) const
{
    return text.identity() == other.text.identity() && palette == other.palette && std::abs(width - other.width) <= 0.5
        && font == other.font;
}

TextDocumentCache::Key TextDocumentCache::keyOf(const AttributedText &text, const TextPalette &palette, qreal width)
{
    return {text, &palette, width, ChatFontSettings::current().bodyFont};
}

std::vector<TextDocumentCache::Entry>::const_iterator TextDocumentCache::find(const Key &key) const
{
    return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) { return entry.key.matches(key); });
}

bool TextDocumentCache::contains(const AttributedText &text, const TextPalette &palette, qreal width) const
{
    return text.isEmpty() || find(keyOf(text, palette, width)) != m_entries.end();
}

std::shared_ptr<QTextDocument> TextDocumentCache::document(const AttributedText &text, const TextPalette &palette,
                                                           qreal width, Use use)
{
    if (text.isEmpty())
        return nullptr;
    Key key = keyOf(text, palette, width);
    if (const auto found = find(key); found != m_entries.end()) {
        const auto index = found - m_entries.begin();
        if (use == Use::Show)
            std::rotate(m_entries.begin() + index, m_entries.begin() + index + 1, m_entries.end()); // the last to go
        return use == Use::Show ? m_entries.back().document : m_entries[std::size_t(index)].document;
    }
    auto document = makeDocument(key);
    ++m_fills;
    keep(Entry{std::move(key), document}, use);
    return document;
}

void TextDocumentCache::prepare(const AttributedText &text, const TextPalette &palette, qreal width, Use use,
                                const QString &slot, std::function<void()> ready)
{
    Key key = keyOf(text, palette, width);
    if (text.isEmpty() || find(key) != m_entries.end()) {
        ready();
        return;
    }
    dropSuperseded(key, slot);
    for (auto &[request, preparing] : m_preparing) {
        if (preparing.key.matches(key)) {
            preparing.waiting.push_back({slot, std::move(ready)});
            if (use == Use::Show)
                preparing.use = Use::Show;
            return;
        }
    }
    // A cache first made once the quit has begun starts no thread, which nothing would wait for; nothing is
    // shown any more.
    if (!m_layout->registration.isRegistered())
        return;
    const quint64 request = ++m_lastRequest;
    auto &preparing = m_preparing.emplace(request, Preparing{.key = key, .use = use}).first->second;
    preparing.waiting.push_back({slot, std::move(ready)});
    startTask(
        m_layout->pool,
        [self = std::weak_ptr(m_self), request, key = std::move(key), dropped = preparing.dropped,
         mainThread = QThread::currentThread(), &laidOut = m_layout->laidOut] {
            if (quitRequested() || dropped->load(std::memory_order_relaxed))
                return;
            auto document = makeDocument(key);
            // Laid out here to the end: the main thread only reads and paints it.
            (void)document->documentLayout()->documentSize();
            laidOut.fetch_add(1, std::memory_order_relaxed);
            // Each paragraph's layout holds on to the last font engine it used, one of this thread's, and would
            // paint with it on the main thread, beside this thread's own use of it and after this thread's font
            // data is gone: setting its font again lets it go, and painting takes the main thread's.
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                block.layout()->setFont(block.layout()->font());
            document->moveToThread(mainThread);
            runOnMainThread([self, request, document = std::move(document)]() mutable {
                if (const auto cache = self.lock())
                    (*cache)->deliver(request, std::move(document));
            });
        },
        use == Use::Show ? 1 : 0);
}

qint64 TextDocumentCache::backgroundLayouts() const
{
    return m_layout->laidOut.load(std::memory_order_relaxed);
}

bool TextDocumentCache::isPreparingToShow() const
{
    return std::any_of(m_preparing.begin(), m_preparing.end(),
                       [](const auto &request) { return request.second.use == Use::Show; });
}

void TextDocumentCache::deliver(quint64 request, std::shared_ptr<QTextDocument> document)
{
    const auto found = m_preparing.find(request);
    if (found == m_preparing.end())
        return; // cleared meanwhile
    Preparing preparing = std::move(found->second);
    m_preparing.erase(found);
    if (preparing.key.font != ChatFontSettings::current().bodyFont)
        return;
    ++m_backgroundFills;
    // One made on this thread meanwhile stays: views may show it already. One made there is kept as if shown,
    // even when only measured so far: it cost the layout thread what hundreds of short texts cost here, and let
    // go first, as the short rows measured after it would make it go, it was laid out again once its row was
    // scrolled to.
    if (find(preparing.key) == m_entries.end())
        keep(Entry{preparing.key, std::move(document)}, Use::Show);
    for (const auto &waiting : preparing.waiting)
        waiting.ready();
}

void TextDocumentCache::dropSuperseded(const Key &key, const QString &slot)
{
    for (auto it = m_preparing.begin(); it != m_preparing.end();) {
        Preparing &preparing = it->second;
        if (!preparing.key.matches(key))
            std::erase_if(preparing.waiting, [&](const Waiting &waiting) { return waiting.slot == slot; });
        if (!preparing.waiting.empty()) {
            ++it;
            continue;
        }
        preparing.dropped->store(true, std::memory_order_relaxed);
        it = m_preparing.erase(it);
    }
}

void TextDocumentCache::keep(Entry entry, Use use)
{
    m_bytes += entry.key.text.length() * kBytesPerLaidOutCharacter;
    if (use == Use::Show)
        m_entries.push_back(std::move(entry));
    else
        m_entries.insert(m_entries.begin(), std::move(entry));
    // A document just made stays, however large: it is on screen now, or measured by whoever asked for it.
    trim(use == Use::Show ? m_entries.size() - 1 : 0);
}

void TextDocumentCache::clear()
{
    m_entries.clear();
    m_preparing.clear();
    m_bytes = 0;
}

void TextDocumentCache::trim(std::size_t keep)
{
    std::size_t index = 0;
    while (index < m_entries.size() && (m_entries.size() > kMaxDocuments || m_bytes > kMaxBytes)) {
        if (index == keep) {
            ++index;
            continue;
        }
        m_bytes -= m_entries[index].key.text.length() * kBytesPerLaidOutCharacter;
        m_entries.erase(m_entries.begin() + qsizetype(index));
        if (index < keep)
            --keep;
    }
}

} // namespace kestrune
