/*
 * Cleans and draws one search result as two or three lines of text beside an icon. configure does
 * the costly part once, stripping Markdown, finding the query's matches in the title and fixing
 * the height, and paintEvent then only draws the stored strings. Matching runs on a folded copy of
 * the title whose units remember their source positions, so the bold ranges refer to the cleaned
 * title itself. The static height must add up the same lines and gaps that paintEvent steps
 * through.
 */
#include "app/search_hit_cell.h"

#include "app/symbols.h"
#include "app/theme.h"
#include "model/text_helpers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>

namespace kestrune {

namespace {

QFont makeFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Rounded up to whole pixels, so that adding up several lines never falls short of the space they
// need.
int lineHeight(const QFont &font)
{
    const QFontMetricsF metrics(font);
    return int(std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
}

// The rules run in list order, each on the result of the one before; \1 in a replacement stands
// for the first captured group.
struct MarkdownRule {
    QRegularExpression pattern;
    QString replacement;
};

// Made once; a pattern that does not compile is left out.
const std::vector<MarkdownRule> &markdownRules()
{
    static const std::vector<MarkdownRule> rules = [] {
        const std::pair<const char *, const char *> sources[] = {
            {R"(\[([^\]]+)\]\([^)]*\))", R"(\1)"},          // a link keeps its text
            {R"(^(?:[-*+]|\d+[.)]|#{1,6}|>)\s+)", ""},      // a leading bullet, number, heading or quote mark
            {R"(\*\*|__|~~|`)", ""},                        // emphasis, strike-through and code markers
            {R"(\s*\|\s*)", " \u00b7 "},                    // a table bar
        };
        std::vector<MarkdownRule> made;
        for (const auto &[pattern, replacement] : sources) {
            QRegularExpression expression(QString::fromUtf8(pattern));
            if (expression.isValid())
                made.push_back({expression, QString::fromUtf8(replacement)});
        }
        return made;
    }();
    return rules;
}

// Removes the given characters from both ends only; a text made of nothing else comes out empty,
// because the two indexes meet.
QString trimmedOf(const QString &text, QStringView characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Text folded for a match that ignores case and diacritics, with where each folded unit came from.
struct FoldedText {
    QString text;
    std::vector<qsizetype> origin; // per folded unit: the start of its character in the original
    std::vector<qsizetype> end;    // per folded unit: the end of that character
};

// Folds character by character: "É" is decomposed into E and an accent, loses the accent and ends
// as "e". One character can give several units, or none if it is a lone combining mark, which is
// why each unit records its own source range.
FoldedText foldForMatching(QStringView text)
{
    FoldedText folded;
    for (qsizetype at = 0; at < text.size();) {
        // A surrogate pair is taken as one character, since its halves mean nothing to
        // normalization; an unpaired half counts as a single unit.
        const qsizetype length = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
        QString piece = text.sliced(at, length).toString();
        // A single ASCII character has nothing to decompose and goes straight to case folding.
        if (piece.size() > 1 || piece[0].unicode() >= 0x80) {
            piece = piece.normalized(QString::NormalizationForm_D);
            piece.removeIf([](QChar unit) { return unit.category() == QChar::Mark_NonSpacing; });
        }
        piece = piece.toCaseFolded();
        for (const QChar unit : std::as_const(piece)) {
            folded.text.append(unit);
            folded.origin.push_back(at);
            folded.end.push_back(at + length);
        }
        at += length;
    }
    return folded;
}

QString foldedQuery(QStringView query)
{
    return foldForMatching(query).text;
}

// Draws the text on one line from the baseline's left end, at most width wide, cut with "…" at the end.
void drawOneLine(QPainter &painter, const QString &text, const QFont &font,
                 const std::vector<std::pair<qsizetype, qsizetype>> &bold, const QFont &boldFont, QPointF topLeft,
                 qreal width)
{
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, length] : bold) {
        QTextLayout::FormatRange range;
        range.start = int(start);
        range.length = int(length);
        range.format.setFont(boldFont);
        formats.push_back(range);
    }
    QString shown = text;
    // The first pass draws the text if it fits and otherwise shortens it; the second draws
    // whatever is left without a further check, so the loop always ends.
    for (int pass = 0; pass < 2; ++pass) {
        QTextLayout layout(shown, font);
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return;
        if (line.naturalTextWidth() <= width || pass == 1) {
            layout.draw(&painter, topLeft);
            return;
        }
        // Too wide: cut where the ellipsis still fits, and draw again.
        const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(QStringLiteral("\u2026"));
        const int cut = line.xToCursor(std::max<qreal>(0, width - ellipsis), QTextLine::CursorOnCharacter);
        shown = text.left(cut) + QStringLiteral("\u2026");
        // Bold ranges must not reach into the ellipsis or past it. With a cut at 12, a range from
        // 10 of length 5 shrinks to 2, and one that starts at 20 gets length 0.
        for (auto &range : formats)
            range.length = std::max(0, std::min(range.start + range.length, cut) - range.start);
    }
}

} // namespace

SearchHitCell::SearchHitCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SearchHitCell"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Made from the application font at the first call and then kept, so later changes of that font do
// not reach it. The three fonts below work the same way.
const QFont &SearchHitCell::titleFont()
{
    static const QFont font = makeFont(13);
    return font;
}

const QFont &SearchHitCell::contextFont()
{
    static const QFont font = makeFont(12);
    return font;
}

const QFont &SearchHitCell::subtitleFont()
{
    static const QFont font = makeFont(11);
    return font;
}

const QFont &SearchHitCell::highlightFont()
{
    static const QFont font = makeFont(13, QFont::Bold);
    return font;
}

// With line heights of 16, 15 and 14 for title, context and subtitle, a row is 16 + 14 + 2 + 14 =
// 46 high, and 15 + 2 more, so 63, with a context.
int SearchHitCell::height(const GlobalSearch::Hit &hit)
{
    int height = lineHeight(titleFont()) + 2 * kTop + kLineGap + lineHeight(subtitleFont());
    if (hit.context && !hit.context->isEmpty())
        height += lineHeight(contextFont()) + kLineGap;
    return height;
}

// "- **Fix** [bug](x)" becomes "- **Fix** bug", then "**Fix** bug", then "Fix bug". A table line
// "| a | b |" becomes " · a · b · ", and the trim at the end leaves "a · b".
QString SearchHitCell::cleanLine(const QString &line)
{
    QString text = line.simplified();
    for (const auto &rule : markdownRules())
        text.replace(rule.pattern, rule.replacement);
    // Simplified once more because a removed marker can leave two spaces side by side, as in "a **
    // b".
    return trimmedOf(text, u" \u00b7").simplified();
}

SearchHitCell::Title SearchHitCell::highlightedTitle(const QString &title, const QString &query)
{
    Title result{cleanLine(title), {}};
    const QString trimmed = trimmedOf(query, u" \t");
    if (!hasTwoCharacters(trimmed))
        return result;
    const QString needle = foldedQuery(trimmed);
    // A query of combining marks alone folds to nothing. An empty needle is found everywhere and
    // would never move the search on, so the loop below would not end.
    if (needle.isEmpty())
        return result;
    const FoldedText folded = foldForMatching(result.text);
    for (qsizetype from = 0;;) {
        const qsizetype found = folded.text.indexOf(needle, from);
        if (found < 0)
            break;
        // Leads from folded units back to the title. If "Café" is written with a separate accent,
        // the query "cafe" matches units 0 to 3, whose range ends at 4; the accent at 4 is then
        // added and the range becomes (0, 5).
        const qsizetype last = found + needle.size() - 1;
        qsizetype start = folded.origin[size_t(found)];
        qsizetype end = folded.end[size_t(last)];
        // Marks written after the last letter belong to it.
        while (end < result.text.size() && result.text[end].isMark())
            ++end;
        result.bold.emplace_back(start, end - start);
        // Continues behind the match, so ranges never overlap: "aa" in "aaaa" gives (0, 2) and (2,
        // 2).
        from = found + needle.size();
    }
    return result;
}

// Replaces the content only: a reused row keeps its selection and its onClick.
void SearchHitCell::configure(const GlobalSearch::Hit &hit)
{
    m_provider = hit.session.providerType();
    m_title = highlightedTitle(hit.title, hit.query);
    // The raw context decides whether the line is there, so a context that cleans to nothing keeps its line.
    m_hasContext = hit.context && !hit.context->isEmpty();
    m_context = m_hasContext ? cleanLine(*hit.context) : QString();
    m_subtitle = hit.subtitle.simplified();
    setFixedHeight(height(hit));
    update();
}

void SearchHitCell::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void SearchHitCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    if (m_selected) {
        // The query field keeps the focus: the selection is the quiet, unfocused kind.
        QColor fill = Theme::color(ColorRole::Label, colors);
        fill.setAlphaF(Theme::isDark(colors) ? 0.14f : 0.09f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(5, 1, -5, -1), 5, 5);
    }
    const qreal dpr = devicePixelRatioF();
    painter.drawPixmap(QRect(kLeading, kTop, kIconSize, kIconSize), agentIcon(m_provider, kIconSize, dpr));

    // Text starts at 14 + 20 + 10 = 44 and stops 14 before the right edge, so a row 300 wide
    // leaves 242 for it.
    const int left = kLeading + kIconSize + kIconGap;
    const qreal width = qreal(this->width() - left - kLeading);
    qreal top = kTop;
    painter.setPen(Theme::color(ColorRole::Label, colors));
    drawOneLine(painter, m_title.text, titleFont(), m_title.bold, highlightFont(), QPointF(left, top), width);
    top += lineHeight(titleFont()) + kLineGap;
    if (m_hasContext) {
        painter.setPen(Theme::color(ColorRole::SecondaryLabel, colors));
        painter.setFont(contextFont());
        const QFontMetricsF metrics(contextFont());
        // drawText wants the baseline, hence the added ascent; the title's text layout above takes
        // the top left corner instead.
        painter.drawText(QPointF(left, top + metrics.ascent()), metrics.elidedText(m_context, Qt::ElideRight, width));
        top += lineHeight(contextFont()) + kLineGap;
    }
    painter.setPen(Theme::color(ColorRole::TertiaryLabel, colors));
    painter.setFont(subtitleFont());
    const QFontMetricsF metrics(subtitleFont());
    // Cut in the middle, so that both ends of the subtitle stay readable.
    painter.drawText(QPointF(left, top + metrics.ascent()), metrics.elidedText(m_subtitle, Qt::ElideMiddle, width));
}

// Acts on the press, not on the release. Other buttons, or a row without onClick, get the default
// handling.
void SearchHitCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onClick) {
        onClick();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace kestrune
