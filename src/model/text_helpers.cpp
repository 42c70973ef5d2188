#include "model/text_helpers.h"

#include <QCryptographicHash>
#include <QLatin1StringView>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// Walks grapheme clusters a window at a time, so that a long message is only segmented as far as it is
// read. A boundary found before a window's end depends only on the text before it and the scalar at it,
// and restarting at such a boundary gives the same clusters as segmenting the whole text.
class GraphemeWalker {
public:
    GraphemeWalker(QStringView text, qsizetype from) : m_text(text), m_position(from) {}

    // The next cluster as [start, end); false at the end of the text.
    bool next(qsizetype &start, qsizetype &end)
    {
        while (m_position < m_text.size()) {
            if (!m_finder)
                openWindow();
            const qsizetype boundary = m_windowStart + m_finder->toNextBoundary();
            if (boundary > m_position && (boundary < m_windowEnd || m_windowEnd == m_text.size())) {
                start = m_position;
                end = boundary;
                m_position = boundary;
                return true;
            }
            // The window's end is no proof of a boundary: the cluster may go on past it.
            if (m_position == m_windowStart)
                m_chunk *= 2;
            m_finder.reset();
        }
        return false;
    }

private:
    void openWindow()
    {
        m_windowStart = m_position;
        m_windowEnd = std::min(m_text.size(), m_windowStart + m_chunk);
        if (m_windowEnd < m_text.size() && m_text[m_windowEnd - 1].isHighSurrogate()
            && m_text[m_windowEnd].isLowSurrogate())
            ++m_windowEnd;
        m_finder.emplace(QTextBoundaryFinder::Grapheme, m_text.sliced(m_windowStart, m_windowEnd - m_windowStart),
                         m_attributes, qsizetype(sizeof m_attributes));
    }

    QStringView m_text;
    qsizetype m_position;
    qsizetype m_windowStart = 0;
    qsizetype m_windowEnd = 0;
    qsizetype m_chunk = 256;
    std::optional<QTextBoundaryFinder> m_finder;
    unsigned char m_attributes[1024]; // lets the finder skip its allocation for windows up to this size
};

bool isLineBreakOrTab(QChar first)
{
    return first == u'\t' || isLineBreak(first);
}

// Where the first `limit` characters end, or -1 when the text has no more than that.
qsizetype endOfFirstCharacters(QStringView text, int limit)
{
    const qsizetype characters = std::max(limit, 0);
    // Every character takes at least one UTF-16 unit.
    if (text.size() <= characters)
        return -1;
    GraphemeWalker walker(text, 0);
    qsizetype start = 0;
    qsizetype end = 0;
    for (qsizetype taken = 0; walker.next(start, end); ++taken) {
        if (taken == characters)
            return start;
    }
    return -1;
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

bool holdsCommandMarker(QStringView text)
{
    static constexpr QLatin1StringView kCommandName("<command-name>");
    static constexpr QLatin1StringView kCommandOutput("<local-command-stdout>");
    // Both markers open with '<': one vectorised scan for it checks both.
    for (qsizetype at = text.indexOf(u'<'); at >= 0; at = text.indexOf(u'<', at + 1)) {
        const QStringView rest = text.sliced(at);
        if (rest.startsWith(kCommandName) || rest.startsWith(kCommandOutput))
            return true;
    }
    return false;
}

bool isMark(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isLineBreak(QChar unit)
{
    switch (unit.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> previewLine(const QString &text, int limit)
{
    const QStringView view(text);
    qsizetype firstOther = 0;
    while (firstOther < view.size() && view[firstOther].isSpace())
        ++firstOther;
    if (firstOther == view.size())
        return std::nullopt;

    // Start on the last blank, not after it: a combining mark that follows a blank belongs to the blank's
    // character and is skipped with it.
    GraphemeWalker walker(view, std::max<qsizetype>(firstOther - 1, 0));
    qsizetype start = 0;
    qsizetype end = 0;
    bool found = false;
    while (walker.next(start, end)) {
        if (!view[start].isSpace()) {
            found = true;
            break;
        }
    }
    if (!found)
        return std::nullopt;

    const int characters = std::max(limit, 0);
    QString preview;
    preview.reserve(std::min(view.size() - start, qsizetype(characters) * 2) + 1);
    int taken = 0;
    bool cut = false;
    do {
        if (taken == characters) {
            cut = true;
            break;
        }
        if (isLineBreakOrTab(view[start]))
            preview += u' ';
        else
            preview += view.sliced(start, end - start);
        ++taken;
    } while (walker.next(start, end));
    if (cut)
        preview += u'\u2026';
    return preview;
}

QString firstCharacters(const QString &text, int limit)
{
    const qsizetype end = endOfFirstCharacters(text, limit);
    return end < 0 ? text : text.left(end);
}

QString truncatedToCharacters(const QString &text, int limit)
{
    const qsizetype end = endOfFirstCharacters(text, limit);
    return end < 0 ? text : text.left(end) + u'\u2026';
}

bool isLetterMarkOrNumber(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

namespace {

// "/name" first, after spaces: a name of letters, numbers, marks on them, "-", "_" and ":", up to a space.
bool startsWithSlashCommand(QStringView view)
{
    qsizetype at = 0;
    while (at < view.size() && view[at].isSpace())
        ++at;
    if (at == view.size() || view[at] != u'/')
        return false;
    ++at;

    int wordCharacters = 0;
    bool previousTakesMarks = false;
    while (at < view.size()) {
        char32_t scalar = view[at].unicode();
        qsizetype width = 1;
        if (view[at].isHighSurrogate() && at + 1 < view.size() && view[at + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(view[at], view[at + 1]);
            width = 2;
        }
        if (QChar::isSpace(scalar))
            break;
        if (QChar::isLetterOrNumber(scalar)) {
            previousTakesMarks = true;
            ++wordCharacters;
        } else if (isMark(scalar) || scalar == 0x200C || scalar == 0x200D) {
            // A mark or joiner is part of the character before it: fine on a letter (Indic vowel signs,
            // Persian words with a non-joiner), but a "/" or "-" with a mark on it is no longer that
            // punctuation.
            if (!previousTakesMarks)
                return false;
        } else if (scalar == U'-' || scalar == U'_' || scalar == U':') {
            previousTakesMarks = false;
            ++wordCharacters;
        } else {
            return false;
        }
        at += width;
    }
    return wordCharacters > 0;
}

} // namespace

bool isCommandMessage(const QString &text)
{
    return holdsCommandMarker(text) || startsWithSlashCommand(text);
}

bool isCommandMessage(const QString &head, std::span<const std::string_view> pieces)
{
    // The markers are ASCII: their UTF-8 bytes are found where the text holds them, without converting it.
    for (const std::string_view piece : pieces) {
        if (piece.find("<command-name>") != std::string_view::npos
            || piece.find("<local-command-stdout>") != std::string_view::npos)
            return true;
    }
    return startsWithSlashCommand(head);
}

bool containsUTF8(const QString &text, std::string_view asciiPattern)
{
    // An ASCII byte in UTF-8 only ever stands for that same character, so the UTF-16 text can be searched
    // directly.
    if (isASCII(asciiPattern))
        return QStringView(text).contains(QLatin1StringView(asciiPattern.data(), qsizetype(asciiPattern.size())));
    return containsUTF8(QByteArrayView(text.toUtf8()), asciiPattern);
}

bool containsUTF8(QByteArrayView utf8, std::string_view asciiPattern)
{
    if (size_t(utf8.size()) < asciiPattern.size())
        return false;
    if (asciiPattern.empty())
        return true;
    return memmem(utf8.data(), size_t(utf8.size()), asciiPattern.data(), asciiPattern.size()) != nullptr;
}

bool hasNonWhitespace(QStringView text)
{
    // No white-space scalar lies outside the basic plane, so UTF-16 units can be tested one by one.
    return std::any_of(text.begin(), text.end(), [](QChar unit) { return !unit.isSpace(); });
}

QString joinedTexts(QStringList texts, QStringView separator)
{
    // QStringList::join copies even a single text into a string of its own.
    if (texts.size() == 1)
        return std::move(texts.front());
    return texts.join(separator);
}

QString joinedUtf8(std::span<const std::string_view> texts, QStringView separator)
{
    if (texts.empty())
        return {};
    if (texts.size() == 1)
        return QString::fromUtf8(texts.front().data(), qsizetype(texts.front().size()));
    // No UTF-8 sequence, valid or not, converts to more UTF-16 units than it has bytes.
    qsizetype bound = separator.size() * qsizetype(texts.size() - 1);
    for (const std::string_view text : texts)
        bound += qsizetype(text.size());
    QString joined(bound, Qt::Uninitialized);
    QChar *out = joined.data();
    for (size_t index = 0; index < texts.size(); ++index) {
        if (index > 0)
            out = std::copy(separator.begin(), separator.end(), out);
        // A decoder per text, stateless: as fromUtf8, each text's leading BOM is dropped and a sequence cut at
        // its end is replaced there.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder.appendToBuffer(out, QByteArrayView(texts[index].data(), qsizetype(texts[index].size())));
    }
    joined.truncate(out - joined.constData());
    return joined;
}

QString sharedPart(const QString &text, QStringView part)
{
    if (part.data() == text.constData() && part.size() == text.size())
        return text;
    return part.toString();
}

std::pair<qsizetype, qsizetype> wordRange(QStringView text, qsizetype position)
{
    if (text.isEmpty())
        return {0, 0};
    // At the very end, the word before the position.
    position = std::clamp<qsizetype>(position, 0, text.size() - 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text.data(), text.size());
    finder.setPosition(position);
    const qsizetype start = finder.isAtBoundary() ? position : std::max<qsizetype>(0, finder.toPreviousBoundary());
    finder.setPosition(position);
    const qsizetype end = finder.toNextBoundary();
    return {start, end < 0 ? text.size() : end};
}

bool hasTwoCharacters(QStringView text)
{
    if (text.size() < 2)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    return finder.toNextBoundary() > 0 && finder.toNextBoundary() > 0;
}

} // namespace kestrune
