/*
 * Swaps dollar-delimited formulas for numbered placeholders ahead of Markdown parsing, and
 * afterwards turns the placeholders back into source or into typeset images. A placeholder carries
 * only its kind and its index, so the lists that extractMath filled must accompany the text to
 * restoreMathSource or insertMathAttachments. Images come from mathImage, which looks in a
 * process-wide cache before asking the installed typesetter. What it caches is a colourless mask,
 * and MathAttachment::draw keeps a second cache of tinted copies. Two mutexes guard this state;
 * code that needs both takes typesetMutex before cacheMutex.
 */
#include "render/math_rendering.h"

#include "render/chat_font_settings.h"
#include "render/text_color.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

// A private-use code point, which ordinary text hardly ever contains. The placeholder pattern in
// Patterns spells the same character out again, so the two must change together.
constexpr char16_t kPlaceholderMark = u'\uF8FF';
constexpr qreal kDisplayFontSize = 15;
constexpr qreal kInlineFontSize = 13.5;
constexpr qreal kInlineDescent = 3.5;

// In code, the fences stand before the inline forms because the first alternative that matches
// wins: a closed fence is then taken whole, line breaks included.
struct Patterns {
    QRegularExpression code{QStringLiteral("```[\\s\\S]*?```|~~~[\\s\\S]*?~~~|``[^\\n]+?``|`[^`\\n]+`"),
                            QRegularExpression::UseUnicodePropertiesOption};
    QRegularExpression display{QStringLiteral("\\$\\$([\\s\\S]+?)\\$\\$"), QRegularExpression::UseUnicodePropertiesOption};
    // The body starts with neither white space nor a dollar sign, stays on one line and is at most
    // 201 characters long.
    QRegularExpression inlineFormula{QStringLiteral("\\$([^\\s$][^$\\n]{0,200}?)\\$"),
                                     QRegularExpression::UseUnicodePropertiesOption};
    QRegularExpression placeholder{QStringLiteral(u"\uF8FF([DI])(\\d+)\uF8FF"), QRegularExpression::UseUnicodePropertiesOption};

    Patterns()
    {
        for (QRegularExpression *pattern : {&code, &display, &inlineFormula, &placeholder})
            pattern->optimize();
    }
};

const Patterns &patterns()
{
    // A function-local static is initialised exactly once even when several threads arrive
    // together, and is only read afterwards.
    static const Patterns shared;
    return shared;
}

// Half-open: end is the position just past the last character, so ranges that merely touch do not
// intersect.
struct Range {
    qsizetype start;
    qsizetype end;
};

// ranges are sorted and do not overlap.
bool intersectsAny(const std::vector<Range> &ranges, qsizetype start, qsizetype end)
{
    // Sorted, disjoint ranges have ascending ends too, so a binary search finds the first range
    // ending after start, the only one that needs checking. With [0,5) and [10,15), the query 5 to
    // 10 finds the second range, which begins too late, so the answer is no; 12 to 13 intersects
    // it.
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                                     [](qsizetype value, const Range &range) { return value < range.end; });
    return it != ranges.end() && it->start < end;
}

bool hasMathCharacter(QStringView latex)
{
    for (const QChar c : latex) {
        switch (c.unicode()) {
        case '\\': case '^': case '_': case '{': case '}': case '=':
            return true;
        default:
            break;
        }
    }
    return false;
}

bool hasLetter(QStringView latex)
{
    // Decoded to whole code points, so that a letter stored as a surrogate pair still counts.
    for (const char32_t c : latex.toUcs4()) {
        if (QChar::isLetter(c))
            return true;
    }
    return false;
}

// Inline formulas must look like math: prices such as "$5 and $10" must stay text.
bool looksLikeInlineMath(QStringView latex)
{
    // With a space, a letter is not enough. "$5 and $10" matches as "5 and ", which has no math
    // character and stays text, while "a = b" passes through its equals sign. Without a space, "x"
    // passes by its letter and "5" is refused.
    if (latex.contains(u' '))
        return hasMathCharacter(latex);
    return hasLetter(latex) || hasMathCharacter(latex);
}

QString placeholder(char16_t kind, qsizetype index)
{
    QString text;
    text.reserve(8);
    text.append(QChar(kPlaceholderMark)).append(QChar(kind)).append(QString::number(index)).append(QChar(kPlaceholderMark));
    return text;
}

struct PlaceholderMatch {
    bool display;
    QString latex;
};

PlaceholderMatch resolvePlaceholder(const QRegularExpressionMatch &match, const QStringList &displays,
                                    const QStringList &inlines)
{
    const bool display = match.capturedView(1) == u"D";
    bool ok = false;
    qsizetype index = match.capturedView(2).toLongLong(&ok);
    if (!ok)
        index = 0;
    const QStringList &list = display ? displays : inlines;
    // An index past the end of the list gives an empty formula instead of reading out of bounds.
    return {display, index >= 0 && index < list.size() ? list[index] : QString()};
}

// Cheap tests first, so that text without formulas never reaches the regular expression. With both
// lists empty, mark characters already in the text stay as they are.
bool hasPlaceholders(const QString &text, const QStringList &displays, const QStringList &inlines)
{
    return !(displays.isEmpty() && inlines.isEmpty()) && text.contains(QChar(kPlaceholderMark))
        && patterns().placeholder.isValid();
}

// typesetMutex may be held for as long as a formula takes, cacheMutex only for short lookups and
// updates, so readers of the cache do not wait for typesetting.
struct MathState {
    std::mutex cacheMutex;
    QHash<QString, MathImage> masks;
    // Masks tinted for drawing, by colour and formula.
    QHash<QString, QImage> tinted;
    // Serialises typesetting, so that one formula is typeset at most once at a time.
    std::mutex typesetMutex;
    // Set with both locks held, read with either.
    std::shared_ptr<MathTypesetter> typesetter;
};

MathState &mathState()
{
    static MathState state;
    return state;
}

// The kind is part of the key because the same source is typeset in another size and style for
// display: "D|x" and "I|x" are separate entries.
QString cacheKey(const QString &latex, bool display)
{
    return (display ? QStringLiteral("D|") : QStringLiteral("I|")) + latex;
}

// Returns a copy, which stays valid when another thread changes or clears the cache. The caller
// must not hold cacheMutex, since it is not recursive.
std::optional<MathImage> cachedMask(MathState &state, const QString &key)
{
    std::lock_guard lock(state.cacheMutex);
    const auto it = state.masks.constFind(key);
    if (it == state.masks.cend())
        return std::nullopt;
    return *it;
}

// The returned pointer keeps the typesetter alive after the lock is released, even if another
// thread replaces it meanwhile.
std::shared_ptr<MathTypesetter> installedTypesetter()
{
    MathState &state = mathState();
    std::lock_guard lock(state.cacheMutex);
    return state.typesetter;
}

// The mask in color, keeping its coverage: exact, since a formula is drawn in one colour.
QImage tint(const QImage &mask, QColor color)
{
    QImage image = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn takes the colour from the fill and multiplies its alpha by what the image already
    // has, so the mask's own colour drops out and its smooth edges remain.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in points on an image with a device pixel ratio: 80 pixels at ratio 2 are
    // covered by a fill 40 wide.
    painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), color);
    return image;
}

} // namespace

ExtractedMath extractMath(const QString &text)
{
    ExtractedMath result{text, {}, {}};
    if (!text.contains(u'$'))
        return result;
    const Patterns &p = patterns();
    if (!p.code.isValid() || !p.display.isValid() || !p.inlineFormula.isValid())
        return result;

    // Code comes first so that dollar signs inside it are left alone. globalMatch delivers matches
    // in text order without overlap, as intersectsAny requires.
    std::vector<Range> code;
    for (auto it = p.code.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        code.push_back({match.capturedStart(), match.capturedEnd()});
    }

    struct Replacement {
        qsizetype start;
        qsizetype end;
        QString placeholder;
    };
    // Positions refer to the original text, so replacements are collected here and applied
    // together at the end; replacing at once would shift all later positions.
    std::vector<Replacement> replacements;
    std::vector<Range> displayRanges;
    for (auto it = p.display.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        if (intersectsAny(code, start, end))
            continue;
        const QString latex = match.captured(1).trimmed();
        if (latex.isEmpty())
            continue;
        // The list's size before the append below is the index the new formula will get.
        replacements.push_back({start, end, placeholder(u'D', result.displays.size())});
        displayRanges.push_back({start, end});
        result.displays.append(latex);
    }
    // In "$$x$$" this pattern also matches the inner "$x$"; the check against displayRanges keeps
    // that formula from being taken twice.
    for (auto it = p.inlineFormula.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        // Inline matches never overlap each other, so only code and display formulas can be in the way.
        if (intersectsAny(code, start, end) || intersectsAny(displayRanges, start, end))
            continue;
        const QStringView latex = match.capturedView(1);
        if (!looksLikeInlineMath(latex))
            continue;
        replacements.push_back({start, end, placeholder(u'I', result.inlines.size())});
        result.inlines.append(latex.toString());
    }
    if (replacements.empty())
        return result;

    // Display formulas were collected before inline ones, so the entries are not in text order
    // yet: "$a$ $$b$$" gives starts 4 and then 0. The copying below needs them ascending.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement &a, const Replacement &b) { return a.start < b.start; });
    QString replaced;
    replaced.reserve(text.size());
    qsizetype position = 0;
    for (const Replacement &replacement : replacements) {
        replaced.append(QStringView(text).mid(position, replacement.start - position));
        replaced.append(replacement.placeholder);
        position = replacement.end;
    }
    replaced.append(QStringView(text).mid(position));
    result.text = std::move(replaced);
    return result;
}

QString restoreMathSource(const QString &text, const QStringList &displays, const QStringList &inlines)
{
    if (!hasPlaceholders(text, displays, inlines))
        return text;
    QString restored;
    qsizetype position = 0;
    for (auto it = patterns().placeholder.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const auto [display, latex] = resolvePlaceholder(match, displays, inlines);
        restored.append(QStringView(text).mid(position, match.capturedStart() - position));
        restored.append(formulaSource(latex, display));
        position = match.capturedEnd();
    }
    restored.append(QStringView(text).mid(position));
    return restored;
}

namespace {

using PlaceholderReplacement = std::function<AttributedText(const QRegularExpressionMatch &, const SharedAttributes &)>;

// Every placeholder from position from on replaced by what replacement makes of it (given the attributes of its
// first character), in one pass that builds the text anew: replacing them one by one in place moved the rest of
// the text and searched it again each time. A formula's own text is never read as a placeholder.
void replacePlaceholders(AttributedTextBuilder &text, qsizetype from, const PlaceholderReplacement &replacement)
{
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = patterns().placeholder.globalMatch(text.string(), from); it.hasNext();)
        matches.push_back(it.next());
    if (matches.empty())
        return;
    // The positions in matches refer to the text taken here. The builder is refilled from position
    // 0, so whatever lies before from is copied back unchanged.
    const AttributedText original = text.take();
    qsizetype position = 0;
    for (const QRegularExpressionMatch &match : matches) {
        text.append(original.mid(position, match.capturedStart() - position));
        text.append(replacement(match, original.runAt(match.capturedStart()).shared));
        position = match.capturedEnd();
    }
    text.append(original.mid(position, original.length() - position));
}

} // namespace

void restoreMathSource(AttributedTextBuilder &text, const QStringList &displays, const QStringList &inlines)
{
    if (!hasPlaceholders(text.string(), displays, inlines))
        return;
    replacePlaceholders(text, 0, [&](const QRegularExpressionMatch &match, const SharedAttributes &around) {
        const auto [display, latex] = resolvePlaceholder(match, displays, inlines);
        return AttributedText(formulaSource(latex, display), around);
    });
}

void insertMathAttachments(AttributedTextBuilder &text, const QStringList &displays, const QStringList &inlines,
                           qsizetype from)
{
    if (!hasPlaceholders(text.string(), displays, inlines))
        return;
    replacePlaceholders(text, from, [&](const QRegularExpressionMatch &match, const SharedAttributes &around) {
        const auto [display, latex] = resolvePlaceholder(match, displays, inlines);
        // Inline code shows what was written, so the source goes in with the code's own
        // attributes.
        if (around->codeInline)
            return AttributedText(formulaSource(latex, display), around);
        return mathAttachmentString(latex, display, *around);
    });
}

QString formulaSource(const QString &latex, bool display)
{
    return display ? QStringLiteral("$$") + latex + QStringLiteral("$$") : u'$' + latex + u'$';
}

AttributedText mathAttachmentString(const QString &latex, bool display, const TextAttributes &around)
{
    TextAttributes attributes = around;
    // Cleared for both outcomes: neither the image nor the fallback source may inherit an
    // attachment or the inline code style from its surroundings.
    attributes.codeInline = false;
    attributes.attachment.reset();
    const ChatFontSettings::Typography typography = ChatFontSettings::current();
    if (auto attachment = MathAttachment::make(latex, display)) {
        attributes.font = typography.bodyFont;
        attributes.attachment = std::move(attachment);
        return AttributedText(QString(QChar(kAttachmentCharacter)), attributes);
    }
    attributes.font = typography.codeFont;
    attributes.foreground = TextColor{ColorRole::SecondaryLabel};
    return AttributedText(formulaSource(latex, display), attributes);
}

MathTypesetter::~MathTypesetter() = default;

bool MathTypesetter::retryDue(const QString &, Style)
{
    // The default suits a typesetter that does not track time limits: a failure is not worth
    // another try.
    return false;
}

void setMathTypesetter(std::shared_ptr<MathTypesetter> typesetter)
{
    MathState &state = mathState();
    std::shared_ptr<MathTypesetter> previous;
    {
        // Waits for a typeset() call under way. As mathImage stores its mask under this lock, no
        // mask from the old typesetter can enter the cache after it is cleared.
        std::lock_guard typesetLock(state.typesetMutex);
        std::lock_guard cacheLock(state.cacheMutex);
        previous = std::exchange(state.typesetter, std::move(typesetter));
        state.masks.clear();
        state.tinted.clear();
    }
    // previous may own a thread that it joins when destroyed: not under the locks.
}

void stopMathTypesetter()
{
    // Goes through cacheMutex alone, so stop() is reached even while another thread is
    // typesetting.
    if (const auto typesetter = installedTypesetter())
        typesetter->stop();
}

namespace {
// The innermost scope on this thread, or null when rendering may wait.
thread_local MathWithoutWaiting *t_withoutWaiting = nullptr;
} // namespace

MathWithoutWaiting::MathWithoutWaiting() : m_outer(std::exchange(t_withoutWaiting, this)) {}

// Hands its formulas to the enclosing scope, whose add() drops those it already has, so the
// outermost caller learns of them all. Scopes must end in reverse order of creation, or this would
// restore the wrong one.
MathWithoutWaiting::~MathWithoutWaiting()
{
    t_withoutWaiting = m_outer;
    if (m_outer) {
        for (const Formula &formula : m_pending)
            m_outer->add(formula.latex, formula.display);
    }
}

void MathWithoutWaiting::add(const QString &latex, bool display)
{
    const QString key = cacheKey(latex, display);
    if (m_keys.contains(key))
        return;
    m_keys.insert(key);
    m_pending.push_back({latex, display});
}

std::optional<MathImage> mathImage(const QString &latex, bool display)
{
    MathState &state = mathState();
    const QString key = cacheKey(latex, display);
    if (auto mask = cachedMask(state, key))
        return mask;
    // Must come before typesetMutex is taken, since another thread can hold that for the whole of
    // a slow formula.
    if (t_withoutWaiting) {
        // Without a typesetter the formula fails at once anyway: nothing to come back for.
        if (installedTypesetter())
            t_withoutWaiting->add(latex, display);
        return std::nullopt;
    }
    std::lock_guard lock(state.typesetMutex);
    // Another thread may have typeset this very formula while this one waited for the lock.
    if (auto mask = cachedMask(state, key))
        return mask;
    if (!state.typesetter)
        return std::nullopt;
    // Black is arbitrary, since tint() uses only the coverage. cacheMutex is not held here, so
    // lookups and drawing elsewhere carry on.
    auto typeset = state.typesetter->typeset(latex, display ? kDisplayFontSize : kInlineFontSize, Qt::black,
                                             display ? MathTypesetter::Style::Display : MathTypesetter::Style::Text);
    if (!typeset || typeset->image.isNull() || typeset->image.width() <= 0)
        return std::nullopt;
    std::lock_guard cacheLock(state.cacheMutex);
    state.masks.insert(key, *typeset);
    return typeset;
}

bool mathRetryDue(const QString &latex, bool display)
{
    // A cached mask means the formula would now show, whatever happened when it was last rendered.
    if (cachedMask(mathState(), cacheKey(latex, display)))
        return true;
    const auto typesetter = installedTypesetter();
    return typesetter
        && typesetter->retryDue(latex, display ? MathTypesetter::Style::Display : MathTypesetter::Style::Text);
}

std::shared_ptr<MathAttachment> MathAttachment::make(const QString &latex, bool display)
{
    const auto typeset = mathImage(latex, display);
    if (!typeset)
        return nullptr;
    QSizeF size = typeset->image.deviceIndependentSize();
    qreal descent = 0;
    if (!display) {
        // Blank space below a shallow formula puts its baseline on the line's.
        descent = std::max(kInlineDescent, typeset->depth);
        // Depth 2 gives descent 3.5 and 1.5 points more height; depth 5 gives descent 5 and no
        // extra; depth -1, a formula ending above its baseline, gives 3.5 and 4.5 more.
        size.rheight() += descent - typeset->depth;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<MathAttachment>(new MathAttachment(latex, display, typeset->image, size, descent));
}

QSizeF MathAttachment::size(qreal) const
{
    // The line width is ignored: a formula wider than the line is not scaled down.
    return m_size;
}

qreal MathAttachment::descent() const
{
    return m_descent;
}

void MathAttachment::draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const
{
    const QColor color = palette.color(ColorRole::Label);
    MathState &state = mathState();
    // The colour belongs in the key, alpha included, so that light and dark palettes keep separate
    // copies, such as "#ff000000|I|x".
    const QString key = color.name(QColor::HexArgb) + u'|' + cacheKey(m_latex, m_display);
    QImage image;
    {
        std::lock_guard lock(state.cacheMutex);
        image = state.tinted.value(key);
    }
    // A missing key yields a null image. Tinting runs without the lock, so two threads may both
    // tint the same formula; the later insert merely replaces an equal image.
    if (image.isNull()) {
        image = tint(m_mask, color);
        std::lock_guard lock(state.cacheMutex);
        state.tinted.insert(key, image);
    }
    // Drawn from the top left at the image's own size, which leaves the blank space that make()
    // added for shallow inline formulas at the bottom.
    painter.drawImage(QRectF(rect.topLeft(), image.deviceIndependentSize()), image);
}

QString MathAttachment::sourceText() const
{
    return formulaSource(m_latex, m_display);
}

} // namespace kestrune
