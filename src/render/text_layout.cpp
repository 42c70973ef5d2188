/*
 * Splits attributed text into paragraphs, each with its own QTextLayout, then breaks, measures and
 * paints their lines. Construction resolves fonts and palette colours into character formats once,
 * reusing them between runs through a small cache, so a change of palette or chat font needs a new
 * object. layout() then breaks the lines and stores each paragraph's vertical offset, which draw()
 * reads; it has to run before draw(). naturalWidth() lays out the same paragraphs to find a width,
 * so layout() must follow it before anything is painted.
 */
#include "render/text_layout.h"

#include "render/chat_font_settings.h"

#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Wide enough that nothing wraps, small enough for QTextLayout's fixed-point arithmetic.
constexpr qreal kNoWrapWidth = 1.0e6;

// Where the lines of a paragraph end in a box of this width.
qreal lineEnd(const ParagraphStyle &style, qreal width)
{
    // A positive tail indent is a distance from the left edge, capped at the width; zero or less
    // is an inset from the right. In a box of 400, 300 ends lines at 300 and -20 ends them at 380.
    return style.tailIndent > 0 ? std::min(style.tailIndent, width) : width + style.tailIndent;
}

} // namespace

QTextCharFormat textCharFormat(const TextAttributes &attributes, const TextPalette &palette, const QFont &defaultFont)
{
    QTextCharFormat format;
    // This sets every font property, strikeout, letter spacing and italic included, so it has to
    // come before the settings below or it would overwrite them.
    format.setFont(attributes.font.value_or(defaultFont), QTextCharFormat::FontPropertiesAll);
    format.setForeground(palette.resolve(attributes.foreground.value_or(TextColor{})));
    if (attributes.background)
        format.setBackground(palette.resolve(*attributes.background));
    if (attributes.strikethrough)
        format.setFontStrikeOut(true);
    if (attributes.kern != 0) {
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(attributes.kern);
    }
    // Qt slants an upright face itself when no italic face exists.
    if (attributes.obliqueness != 0)
        format.setFontItalic(true);
    if (!attributes.toolTip.isEmpty())
        format.setToolTip(attributes.toolTip);
    if (attributes.link) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.link->toString());
    }
    return format;
}

TextCharFormats::TextCharFormats(const TextPalette &palette, QFont defaultFont)
    : m_palette(palette), m_defaultFont(std::move(defaultFont))
{
}

QTextCharFormat TextCharFormats::of(const TextAttributes &attributes)
{
    if (const auto kept = m_byAddress.constFind(&attributes); kept != m_byAddress.cend())
        return *kept;
    return *m_byAddress.insert(&attributes, byValue(attributes));
}

QTextCharFormat TextCharFormats::byValue(const TextAttributes &attributes)
{
    // Searches from the newest entry back, since equal attributes tend to follow each other
    // closely.
    const auto recent = std::find_if(m_recent.rbegin(), m_recent.rend(),
                                     [&](const auto &entry) { return entry.first == attributes; });
    if (recent != m_recent.rend())
        return recent->second;
    // At 8 entries the oldest made is dropped. A hit does not move its entry, so age counts from
    // creation and not from last use.
    if (m_recent.size() == kRecent)
        m_recent.erase(m_recent.begin());
    m_recent.emplace_back(attributes, textCharFormat(attributes, m_palette, m_defaultFont));
    return m_recent.back().second;
}

TextBlockLayout::TextBlockLayout(const AttributedText &text, const TextPalette &palette)
{
    const QFont defaultFont = ChatFontSettings::current().bodyFont;
    const QString &string = text.string();
    const auto runs = text.runs();
    TextCharFormats charFormats(palette, defaultFont);
    qsizetype start = 0;
    std::size_t runIndex = 0;
    // The test is <= so that empty text still gives one empty paragraph and a final "\n" opens
    // another. "ab\n" gives "ab" and then, with start at 3, an empty paragraph that keeps the
    // default style.
    while (start <= string.size()) {
        qsizetype end = string.indexOf(u'\n', start);
        if (end < 0)
            end = string.size();
        Paragraph paragraph;
        paragraph.layout = std::make_unique<QTextLayout>(string.mid(start, end - start), defaultFont);
        QList<QTextLayout::FormatRange> formats;
        // Skips runs that end at or before this paragraph. The index only moves forward, so the
        // runs must be in text order.
        while (runIndex < runs.size() && runs[runIndex].start + runs[runIndex].length <= start)
            ++runIndex;
        // The paragraph takes the style of its first character, or of its "\n" when it is empty.
        if (runIndex < runs.size() && start < string.size()) {
            if (const auto &style = runs[runIndex].attributes().paragraphStyle)
                paragraph.style = *style;
        }
        // Uses its own index because a run may cross the "\n" and be needed again by the next
        // paragraph.
        for (std::size_t i = runIndex; i < runs.size() && runs[i].start < end; ++i) {
            const qsizetype from = std::max(runs[i].start, start);
            const qsizetype to = std::min(runs[i].start + runs[i].length, end);
            // Ranges are clipped to the paragraph and counted from its start: a run over 3 to 9 in
            // a paragraph over 5 to 12 becomes start 0, length 4. An empty paragraph gets none.
            if (to > from)
                formats.append({int(from - start), int(to - from), charFormats.of(runs[i].attributes())});
        }
        paragraph.layout->setFormats(formats);
        m_paragraphs.push_back(std::move(paragraph));
        if (end == string.size())
            break;
        start = end + 1;
    }
}

TextBlockLayout::~TextBlockLayout() = default;

QSizeF TextBlockLayout::layout(qreal width)
{
    const bool unlimited = !std::isfinite(width);
    qreal y = 0;
    qreal widest = 0;
    for (std::size_t i = 0; i < m_paragraphs.size(); ++i) {
        Paragraph &paragraph = m_paragraphs[i];
        const ParagraphStyle &style = paragraph.style;
        // Spacing applies only between paragraphs, as the sum of the upper one's and the lower
        // one's, so nothing is added above the first or below the last.
        if (i > 0)
            y += m_paragraphs[i - 1].style.paragraphSpacing + style.paragraphSpacingBefore;
        paragraph.top = y;
        QTextLayout &layout = *paragraph.layout;
        // Alignment against the no-wrap width would push lines far to the right.
        QTextOption option(unlimited ? Qt::AlignLeft : style.alignment);
        option.setWrapMode(style.lineBreak == ParagraphStyle::LineBreak::ByCharWrapping
                               ? QTextOption::WrapAnywhere
                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal lineY = 0;
        bool first = true;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            const qreal indent = first ? style.firstLineHeadIndent : style.headIndent;
            // The indent is taken off because the line is positioned at it: width 200, tail indent
            // -10 and indent 20 leave 170. The minimum of 1 keeps the width positive when the
            // indents use up the box.
            line.setLineWidth(unlimited ? kNoWrapWidth : std::max<qreal>(1, lineEnd(style, width) - indent));
            const bool fixed = style.fixedLineHeight > 0;
            // Line spacing goes between lines, and a fixed line height replaces it. Three lines of
            // height 16 with spacing 2 take 52.
            if (!first && !fixed)
                lineY += style.lineSpacing;
            line.setPosition(QPointF(indent, lineY));
            lineY += fixed ? style.fixedLineHeight : line.height();
            // Measures the text and not the line's box, so the result can be narrower than the
            // width asked for.
            widest = std::max(widest, indent + line.naturalTextWidth());
            first = false;
        }
        layout.endLayout();
        y += lineY;
    }
    return QSizeF(widest, y);
}

qreal TextBlockLayout::naturalWidth(qreal limit)
{
    qreal widest = 0;
    QTextOption option(Qt::AlignLeft);
    // Breaking anywhere fills a line up to the limit, so a break that no line separator explains
    // shows that the text reaches it.
    option.setWrapMode(QTextOption::WrapAnywhere);
    for (Paragraph &paragraph : m_paragraphs) {
        QTextLayout &layout = *paragraph.layout;
        const QString &text = layout.text();
        layout.setTextOption(option);
        layout.beginLayout();
        bool reached = false;
        for (bool first = true; !reached; first = false) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            const qreal indent = first ? paragraph.style.firstLineHeadIndent : paragraph.style.headIndent;
            line.setLineWidth(std::max<qreal>(1, limit - indent));
            widest = std::max(widest, indent + line.naturalTextWidth());
            // Only a line separator may end a line short of the limit: a line the limit broke reached it.
            const qsizetype end = line.textStart() + line.textLength();
            // With a limit of 300, a first line that stops after 40 of 500 characters settles the
            // answer at 300. If a line separator ended it, the next line is measured as well.
            reached = widest >= limit || (end < text.size() && text.at(end - 1) != QChar::LineSeparator);
        }
        layout.endLayout();
        // Later paragraphs keep their earlier lines, and no stored offset is updated.
        if (reached)
            return limit;
    }
    return widest;
}

void TextBlockLayout::draw(QPainter &painter, QPointF origin) const
{
    for (const Paragraph &paragraph : m_paragraphs)
        paragraph.layout->draw(&painter, origin + QPointF(0, paragraph.top));
}

QSizeF boundingSize(const AttributedText &text, qreal width)
{
    // Without this, empty text would measure one line high, as its single empty paragraph still
    // gets a line.
    if (text.isEmpty())
        return {};
    TextBlockLayout layout(text, TextPalette::light());
    return layout.layout(width);
}

} // namespace kestrune
