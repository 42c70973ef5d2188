/*
 * Builds the texts of a tool row's header and measures them, so that the header's line count is
 * known before anything is laid out. headerTexts() assembles label, error count and duration
 * badge, widths() turns them into rounded widths with their gaps, labelRoom() subtracts what the
 * label may not use, and lineCount() compares the two. Fonts are read from the current chat
 * settings on every call, while the row overload of lineCount() keeps measured widths in a static
 * cache. Symbols are drawn through one process-wide painter, guarded by a mutex.
 */
#include "chat/tool_header_metrics.h"

#include "model/task_notification.h"
#include "render/chat_font_settings.h"
#include "render/text_layout.h"

#include <QCache>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <mutex>

namespace kestrune {

namespace {

std::mutex &painterLock()
{
    static std::mutex lock;
    return lock;
}

SymbolAttachment::Painter &installedPainter()
{
    static SymbolAttachment::Painter painter;
    return painter;
}

// Rounds to whole pixels, halves away from zero: a size of 10.5 gives 11. The floor of 1 is needed
// because QFont does not accept a pixel size of 0 or less.
QFont codeFontAt(double size)
{
    QFont font = ChatFontSettings::current().codeFont;
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

double chatSize()
{
    return ChatFontSettings::current().size;
}

SharedAttributes symbolAttributes(const QString &symbol, qreal pointSize, TextColor color, const QFont &reference)
{
    TextAttributes attributes;
    attributes.attachment = std::make_shared<SymbolAttachment>(symbol, pointSize, color, reference);
    return shareAttributes(std::move(attributes));
}

void appendSymbol(AttributedTextBuilder &text, const QString &symbol, qreal pointSize, TextColor color,
                  const QFont &reference)
{
    // One placeholder character stands for the symbol; lineWidth() counts the attachment's box for
    // it instead of a glyph's advance.
    text.append(QStringView(&kAttachmentCharacter, 1), symbolAttributes(symbol, pointSize, color, reference));
}

// Sets font and colour over all of the text, leaving the symbols' own attributes in place otherwise.
void setFontAndColor(AttributedTextBuilder &text, const QFont &font, TextColor color,
                     const std::optional<ParagraphStyle> &paragraph = std::nullopt)
{
    // Only font, colour and, when given, the paragraph style are written, so attachments and the
    // kern of single runs survive a call made after all appends.
    text.updateAttributes(0, text.length(), [&](TextAttributes &attributes) {
        attributes.font = font;
        attributes.foreground = color;
        if (paragraph)
            attributes.paragraphStyle = paragraph;
    });
}

// Tool-call headers break only between their " · " parts.
QString unbreakableParts(const QString &text)
{
    // "Read file · 3 lines" keeps plain spaces around the dot only; those inside "Read file" and
    // "3 lines" become no-break spaces.
    static const QString separator = QStringLiteral(" · ");
    auto parts = text.split(separator);
    for (auto &part : parts)
        part.replace(u' ', QChar(0x00A0));
    return parts.join(separator);
}

// A text content reads as one text block.
std::size_t blockCount(const MessageContent &content)
{
    return content.kind() == MessageContent::Kind::Text ? 1 : content.blockList().size();
}

// The small subtraction keeps floating point noise from costing a whole point: 20.0000000001 stays
// 20, while 20.2 becomes 21.
qreal roundedUp(qreal value)
{
    return std::ceil(value - 1e-9);
}

} // namespace

// The descent is the part of the box below the baseline. With a box of 11 and a cap height of 7 it
// is 2, so the box reaches from 2 below to 9 above and its middle lies at 3.5, half the cap
// height.
SymbolAttachment::SymbolAttachment(QString symbol, qreal pointSize, TextColor color, const QFont &referenceFont)
    : m_symbol(std::move(symbol)), m_pointSize(pointSize), m_color(color),
      m_descent((pointSize - QFontMetricsF(referenceFont).capHeight()) * 0.5)
{
}

QSizeF SymbolAttachment::size(qreal /*lineWidth*/) const
{
    return {m_pointSize, m_pointSize};
}

void SymbolAttachment::draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const
{
    // The painter is copied under the lock and called after its release, because the mutex is not
    // recursive: a painter that draws another symbol or calls setPainter() would otherwise
    // deadlock. With no painter installed nothing is drawn, but the symbol still takes its space.
    Painter paint;
    {
        const std::lock_guard lock(painterLock());
        paint = installedPainter();
    }
    if (paint)
        paint(painter, rect, m_symbol, palette.resolve(m_color));
}

void SymbolAttachment::setPainter(Painter painter)
{
    const std::lock_guard lock(painterLock());
    installedPainter() = std::move(painter);
}

namespace ToolHeaderMetrics {

QFont headerFont()
{
    return codeFontAt(chatSize() - 3);
}

QFont badgeFont()
{
    return codeFontAt(chatSize() - 4);
}

qreal lineHeight()
{
    return roundedUp(QFontMetricsF(headerFont()).lineSpacing());
}

qreal commandLineHeight()
{
    return roundedUp(QFontMetricsF(badgeFont()).lineSpacing());
}

Event event(const ChatMessage &row)
{
    if (!isNotification(row))
        return {};
    // Only the first block is parsed. A row without blocks, a block without content and a text
    // that does not parse all read as "no event", so headerTexts() treats them like ordinary rows.
    const auto &blocks = row.content().blockList();
    if (blocks.empty() || !blocks.front().content)
        return {};
    const auto notification = TaskNotification::parse(blocks.front().content->plainText());
    if (!notification)
        return {};
    return {true, notification->isFailure()};
}

Texts headerTexts(const ToolGrouping::Header &header, bool isEvent, bool expanded, bool failed, bool foldable)
{
    const QFont font = headerFont();
    const TextColor tint{failed ? ColorRole::Error : ColorRole::SecondaryLabel};
    const TextColor red{ColorRole::Error};
    const TextColor secondary{ColorRole::SecondaryLabel};

    AttributedTextBuilder label;
    if (isEvent) {
        appendSymbol(label, expanded ? QStringLiteral("bell.fill") : QStringLiteral("bell"), 11, tint, font);
        label.append(u" ", TextAttributes{});
    } else if (foldable) {
        appendSymbol(label, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9, tint, font);
        label.append(u" ", TextAttributes{});
    }
    setFontAndColor(label, font, tint);
    // The prefix is measured before icon and text are appended, since its width becomes the
    // hanging indent: a second line starts beside the bell or chevron, not under it. build() is
    // used here because the same builder is extended below.
    const qreal prefixWidth = roundedUp(lineWidth(label.build()));
    if (header.icon) {
        appendSymbol(label, *header.icon, 9.5, tint, font);
        // The no-break space keeps the icon on the same line as the first word.
        label.append(QStringView(u"\u00A0"), TextAttributes{});
    }
    // Event texts and texts with an icon may wrap at any space; the others only between their
    // parts.
    label.append(isEvent || header.icon ? header.text : unbreakableParts(header.text), TextAttributes{});
    ParagraphStyle paragraph;
    paragraph.headIndent = prefixWidth;
    // Repeated over the whole label because the pieces added since the first call carry no font,
    // colour or indent yet.
    setFontAndColor(label, font, tint, paragraph);

    Texts texts;
    texts.label = label.take();
    if (header.errors > 0) {
        AttributedTextBuilder errors;
        appendSymbol(errors, QStringLiteral("xmark.octagon.fill"), 11, red, font);
        errors.append(QString(u' ') + QString::number(header.errors), TextAttributes{});
        setFontAndColor(errors, font, red);
        texts.errors = errors.take();
    }
    if (header.duration) {
        const QFont small = badgeFont();
        AttributedTextBuilder badge;
        appendSymbol(badge, QStringLiteral("clock"), 9, secondary, small);
        // The negative kern pulls the duration closer to the clock. lineWidth() adds kern too, so
        // the measured badge agrees with it.
        TextAttributes thinSpace;
        thinSpace.kern = -2;
        badge.append(QStringView(u"\u2009"), thinSpace);
        badge.append(*header.duration, TextAttributes{});
        setFontAndColor(badge, small, secondary);
        texts.badge = badge.take();
    }
    return texts;
}

qreal lineWidth(const AttributedText &text)
{
    qreal width = 0;
    const auto &string = text.string();
    for (const auto &run : text.runs()) {
        const auto &attributes = run.attributes();
        if (attributes.attachment) {
            // A run of several attachment characters counts one box for each. Kern below is
            // likewise counted per UTF-16 unit.
            width += attributes.attachment->size(TextBlockLayout::kUnlimited).width() * qreal(run.length);
            continue;
        }
        const QFontMetricsF metrics(attributes.font.value_or(headerFont()));
        width += metrics.horizontalAdvance(string.mid(run.start, run.length)) + attributes.kern * qreal(run.length);
    }
    return width;
}

// Each width is rounded up before its gap is added, and a missing part stays 0 without a gap:
// errors of 20.3 need 21 + 8 = 29, a badge of 41.2 needs 42 + 20 = 62.
Widths widths(const Texts &texts)
{
    Widths result;
    result.label = roundedUp(lineWidth(texts.label));
    if (!texts.errors.isEmpty())
        result.errors = roundedUp(lineWidth(texts.errors)) + 8;
    if (texts.badge)
        result.badge = roundedUp(lineWidth(*texts.badge)) + 16 + 4;
    return result;
}

qreal labelRoom(const Widths &widths, qreal headerWidth)
{
    // With the widths 62 and 29, a header of 400 leaves 400 - 62 - 23 - 29 = 286 for the label; a
    // header of 120 would leave 6 and gets the minimum of 40.
    return std::max(headerWidth - widths.badge - 11 - 12 - widths.errors, qreal(40));
}

int lineCount(const Widths &widths, qreal headerWidth)
{
    // A label exactly as wide as its room stays on one line. Longer labels count as two lines
    // however long they are.
    return widths.label > labelRoom(widths, headerWidth) ? 2 : 1;
}

int lineCount(const ChatMessage &row, qreal headerWidth)
{
    static QCache<QString, Widths> cache(20000);
    // The header width is not part of the key, so a resized list reuses the measured widths and
    // only repeats the comparison. The block count gives a row that gains blocks a new entry.
    const QString key = row.id + u'|' + QString::number(blockCount(row.content())) + u'|'
        + QString::number(chatSize() - 2, 'f', 1);
    if (const Widths *cached = cache.object(key))
        return lineCount(*cached, headerWidth);
    const auto header = ToolGrouping::header(row);
    const auto rowEvent = event(row);
    const auto collapsed = widths(headerTexts(header, rowEvent.isEvent, false, rowEvent.failed, true));
    const auto expanded = widths(headerTexts(header, rowEvent.isEvent, true, rowEvent.failed, true));
    // Errors and badge can come from either variant, as the expanded state changes only the prefix
    // symbol.
    auto *entry = new Widths{std::max(collapsed.label, expanded.label), collapsed.errors, collapsed.badge};
    // Read before insert(), which hands the entry to the cache; from then on the cache decides
    // when it is deleted.
    const int lines = lineCount(*entry, headerWidth);
    cache.insert(key, entry);
    return lines;
}

bool isFoldable(const ToolGrouping::Header &header, qreal labelRoom)
{
    if (!header.complete)
        return true;
    // Measured without a prefix, as a row that does not fold shows none. The extra point absorbs
    // rounding: at a line height of 15 the limit is 31, which two lines meet and three lines of 45
    // exceed.
    const auto texts = headerTexts(header, false, false, false, false);
    return boundingSize(texts.label, labelRoom).height() > 2 * lineHeight() + 1;
}

} // namespace ToolHeaderMetrics
} // namespace kestrune
