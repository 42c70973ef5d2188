/*
 * Folds a text by full Unicode case folding and finds folded needles in it, reporting ranges of
 * the original text. The constructor runs foldAt() over the code points and fills m_folded;
 * m_origin, the original index for every folded unit, is filled only once some character changes
 * its length. While m_origin is empty, folded and original indexes are the same, and each query
 * relies on that. The needle given to occurrences() must already be folded, as fold() does it.
 */
#include "find/case_folded_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <bitset>
#include <memory>

namespace kestrune {
namespace {

constexpr int kMaxFoldedUnits = 8;

// The few BMP characters whose full case folding is not their simple one ("ß" → "ss", "İ" → "i̇", the
// ligatures, Greek with iota subscript). Outside the BMP full and simple folding agree.
const std::bitset<0x10000> &fullFoldingDiffers()
{
    // Built once, on first use. ASCII is left out because foldAt() handles it before asking the
    // table.
    static const auto table = [] {
        auto bits = std::make_unique<std::bitset<0x10000>>();
        for (UChar32 c = 0x80; c < 0x10000; ++c) {
            if (U_IS_SURROGATE(c))
                continue;
            const UChar source = UChar(c);
            UChar folded[kMaxFoldedUnits];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = u_strFoldCase(folded, kMaxFoldedUnits, &source, 1, U_FOLD_CASE_DEFAULT, &status);
            // A character whose folding fails keeps a clear bit and takes the simple path.
            if (U_SUCCESS(status) && (length != 1 || folded[0] != UChar(u_foldCase(c, U_FOLD_CASE_DEFAULT))))
                bits->set(size_t(c));
        }
        return bits;
    }();
    return *table;
}

// The full case folding of the code point that starts at text[i] (a lone surrogate stands for itself) into
// out; returns the number of folded units and sets width to the code point's own.
int foldAt(QStringView text, qsizetype i, char16_t *out, qsizetype &width)
{
    const char16_t unit = text[i].unicode();
    width = 1;
    if (unit < 0x80) {
        out[0] = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
        return 1;
    }
    UChar32 c = unit;
    // A valid pair is read as one code point of width 2, so both halves are folded together.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        c = UChar32(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
        width = 2;
    } else if (QChar::isSurrogate(unit)) {
        out[0] = unit;
        return 1;
    }
    // Simple folding is enough here and avoids the string call. U+10400 becomes U+10428, written
    // back as two units; "ß" has its bit set and goes on to the full folding below.
    if (c >= 0x10000 || !fullFoldingDiffers().test(size_t(c))) {
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded < 0x10000) {
            out[0] = char16_t(folded);
            return 1;
        }
        out[0] = QChar::highSurrogate(char32_t(folded));
        out[1] = QChar::lowSurrogate(char32_t(folded));
        return 2;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(reinterpret_cast<UChar *>(out), kMaxFoldedUnits,
                                         reinterpret_cast<const UChar *>(text.data() + i), int32_t(width),
                                         U_FOLD_CASE_DEFAULT, &status);
    // The original units stand in when folding fails, so the caller still gets at least one unit
    // and the right width.
    if (U_FAILURE(status) || length <= 0 || length > kMaxFoldedUnits) {
        std::copy_n(text.utf16() + i, width, out);
        return int(width);
    }
    return length;
}

} // namespace

CaseFoldedText::CaseFoldedText(const QString &text)
    : m_originalLength(text.size())
{
    const QStringView view(text);
    bool changed = false;
    char16_t units[kMaxFoldedUnits];
    for (qsizetype i = 0; i < view.size();) {
        qsizetype width = 1;
        const int count = foldAt(view, i, units, width);
        // Nothing is copied until the first character that folding alters; a text without one
        // simply shares the original string.
        if (!changed) {
            if (count == width && std::equal(units, units + count, view.utf16() + i)) {
                i += width;
                continue;
            }
            changed = true;
            m_folded.reserve(view.size() + view.size() / 8 + kMaxFoldedUnits);
            m_folded.append(view.first(i));
        }
        // The first change of length needs origins for the units already stored. If none are
        // stored, the append below starts the map.
        if (count != width && m_origin.empty() && !m_folded.isEmpty()) {
            // Up to here every character kept its length: each unit came from the same place.
            m_origin.resize(size_t(m_folded.size()));
            for (qsizetype j = 0; j < m_folded.size(); ++j) {
                // The second half of a pair gets the index of the first, so equal neighbours in
                // m_origin mean one character.
                const bool secondHalf = j > 0 && m_folded[j].isLowSurrogate() && m_folded[j - 1].isHighSurrogate();
                m_origin[size_t(j)] = qint32(secondHalf ? j - 1 : j);
            }
        }
        // Once the map exists every later unit needs an entry, even if its length is kept. "aßb"
        // folds to "assb" with the origins 0, 1, 1, 2.
        const bool mapped = count != width || !m_origin.empty();
        m_folded.append(reinterpret_cast<const QChar *>(units), count);
        if (mapped)
            m_origin.insert(m_origin.end(), size_t(count), qint32(i));
        i += width;
    }
    if (!changed)
        m_folded = text;
}

QString CaseFoldedText::fold(QStringView text)
{
    return CaseFoldedText(text.toString()).m_folded;
}

qsizetype CaseFoldedText::originOf(qsizetype foldedIndex) const
{
    // The end of the folded text maps to the end of the original, which gives a match that reaches
    // the end its full length.
    if (foldedIndex >= m_folded.size())
        return m_originalLength;
    return m_origin.empty() ? foldedIndex : m_origin[size_t(foldedIndex)];
}

qsizetype CaseFoldedText::foldedIndexOf(qsizetype origin) const
{
    if (m_origin.empty())
        return origin;
    // Origins never decrease, so the binary search finds the first folded unit of the character:
    // in "aßb", origin 2 gives 3.
    return std::lower_bound(m_origin.begin(), m_origin.end(), qint32(origin)) - m_origin.begin();
}

bool CaseFoldedText::startsCharacter(qsizetype foldedIndex) const
{
    // Both ends of the text count as boundaries, so a match may touch them.
    if (foldedIndex <= 0 || foldedIndex >= m_folded.size())
        return true;
    if (m_origin.empty())
        return !(m_folded[foldedIndex].isLowSurrogate() && m_folded[foldedIndex - 1].isHighSurrogate());
    return m_origin[size_t(foldedIndex)] != m_origin[size_t(foldedIndex - 1)];
}

std::vector<CaseFoldedText::Range> CaseFoldedText::occurrences(QStringView foldedNeedle) const
{
    std::vector<Range> found;
    // indexOf() would find an empty needle at every position.
    if (foldedNeedle.isEmpty())
        return found;
    const QStringView haystack(m_folded);
    qsizetype from = 0;
    while (from + foldedNeedle.size() <= haystack.size()) {
        const qsizetype position = haystack.indexOf(foldedNeedle, from);
        if (position < 0)
            break;
        const qsizetype end = position + foldedNeedle.size();
        // A match may not cut a character: "s" is not found in "ß", although its folding "ss"
        // contains it twice. The search resumes one unit later, since a valid match may overlap
        // the rejected one.
        if (!startsCharacter(position) || !startsCharacter(end)) {
            from = position + 1;
            continue;
        }
        const qsizetype location = originOf(position);
        const qsizetype length = originOf(end) - location;
        found.push_back({location, length});
        // Continues behind the match, so results do not overlap: "aa" in "aaaa" gives (0, 2) and
        // (2, 2). The step is at least one original unit, which keeps the loop moving.
        from = foldedIndexOf(location + (length < 2 ? 1 : length));
    }
    return found;
}

} // namespace kestrune
