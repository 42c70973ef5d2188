#include "model/text_folding.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrune::TextFolding {
namespace {

struct Tables {
    std::array<quint16, 2048> fold{};
    // fold, except that U+0440 to U+047F stay: Cyrillic small letters, and historic capitals that find
    // leaves alone.
    std::array<quint16, 2048> twoByte{};
    // Three- and four-byte characters: a two-stage table over blocks of 256 code points. Almost every
    // block lowers nothing and shares block 0, whose deltas are all zero, so CJK and emoji text costs one
    // byte load per character and a branch that is never taken.
    std::array<quint8, 0x110000 / 256> blockOf{};
    std::vector<qint32> deltas = std::vector<qint32>(256, 0);
};

int utf8Length(UChar32 c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

enum class Mapping { Lower, Upper };

// The full (not the simple) case mapping of one code point, language-independent, when it is exactly
// one code point: U+0130 lowers to two and U+00DF uppers to "SS", and those count as no mapping.
std::optional<UChar32> singleMapping(UChar32 c, Mapping mapping)
{
    UChar source[2];
    int32_t sourceLength = 0;
    UBool failed = false;
    U16_APPEND(source, sourceLength, 2, c, failed);
    if (failed)
        return std::nullopt;
    UChar result[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = mapping == Mapping::Lower ? u_strToLower(result, 8, source, sourceLength, "", &status)
                                                     : u_strToUpper(result, 8, source, sourceLength, "", &status);
    if (U_FAILURE(status) || length <= 0)
        return std::nullopt;
    int32_t offset = 0;
    UChar32 mapped = 0;
    U16_NEXT(result, offset, length, mapped);
    if (offset != length)
        return std::nullopt;
    return mapped;
}

bool hasProperty(UChar32 c, UProperty property)
{
    return u_hasBinaryProperty(c, property) != 0;
}

std::optional<UChar32> foldCandidate(UChar32 c)
{
    if (hasProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
        if (const auto lower = singleMapping(c, Mapping::Lower))
            return lower;
    }
    // Characters that are already lower case but fold to another one (micro sign, final sigma, the
    // Greek symbol variants): fold them the way their capital lowers.
    if (hasProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED)) {
        if (const auto upper = singleMapping(c, Mapping::Upper))
            return singleMapping(*upper, Mapping::Lower);
    }
    return std::nullopt;
}

void addThreeOrFourByteMapping(Tables &tables, UChar32 c)
{
    const auto lower = singleMapping(c, Mapping::Lower);
    if (!lower || *lower == c || utf8Length(*lower) != utf8Length(c))
        return;
    auto &block = tables.blockOf[size_t(c) >> 8];
    if (block == 0) {
        const size_t next = tables.deltas.size() / 256;
        Q_ASSERT(next < 256); // a few dozen blocks hold case pairs
        if (next >= 256)
            return;
        block = quint8(next);
        tables.deltas.resize(tables.deltas.size() + 256, 0);
    }
    tables.deltas[size_t(block) * 256 + (size_t(c) & 0xFF)] = *lower - c;
}

Tables buildTables()
{
    Tables tables;
    for (UChar32 c = 0; c < 0x800; ++c) {
        const auto candidate = foldCandidate(c);
        const bool keep = candidate && *candidate != c && utf8Length(*candidate) == utf8Length(c);
        tables.fold[size_t(c)] = quint16(keep ? *candidate : c);
        tables.twoByte[size_t(c)] = c >= 0x440 && c <= 0x47F ? quint16(c) : tables.fold[size_t(c)];
    }
    UErrorCode status = U_ZERO_ERROR;
    const USet *changing = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_LOWERCASED, &status);
    if (U_FAILURE(status))
        return tables;
    const int32_t items = uset_getItemCount(changing);
    for (int32_t item = 0; item < items; ++item) {
        UChar32 start = 0;
        UChar32 end = 0;
        status = U_ZERO_ERROR;
        if (uset_getItem(changing, item, &start, &end, nullptr, 0, &status) != 0 || U_FAILURE(status))
            continue; // a string item; binary properties have none
        for (UChar32 c = std::max<UChar32>(start, 0x800); c <= end; ++c)
            addThreeOrFourByteMapping(tables, c);
    }
    return tables;
}

const Tables &tables()
{
    static const Tables built = buildTables();
    return built;
}

constexpr uint64_t kHighBits = 0x8080808080808080u;

// Lowers the ASCII bytes among eight at once and leaves the others: 'A' to 'Z' get 0x20. Only the low
// seven bits of each byte take part in the additions, so they never carry into the next byte.
constexpr uint64_t lowerAsciiBytes(uint64_t word)
{
    const uint64_t low = word & ~kHighBits;
    const uint64_t atLeastA = low + 0x3F3F3F3F3F3F3F3Fu; // high bit set from 0x41 up
    const uint64_t beyondZ = low + 0x2525252525252525u;  // high bit set from 0x5B up
    return word | ((atLeastA & ~beyondZ & ~word & kHighBits) >> 2);
}

// The index of the first byte in memory whose high bit is set in mask.
int firstHighByte(uint64_t mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(mask) / 8;
    else
        return std::countl_zero(mask) / 8;
}

constexpr size_t kStop = SIZE_MAX;

// Lowers the character whose lead byte (0x80 or above) is at bytes[at]; returns where the next one starts,
// or kStop when the buffer ends inside it.
inline size_t lowerSequence(unsigned char *bytes, size_t at, size_t size, const Tables &table)
{
    const unsigned lead = bytes[at];
    // Two-byte characters first and without a branch on their value: Cyrillic words mix capitals, small
    // letters and both lead bytes unpredictably. A lead byte not followed by its continuation bytes is a
    // stray: what follows it is read afresh, so an ASCII capital right after it is still lowered and
    // never taken as part of a character.
    if (lead - 0xC2u < 0x1Eu) {
        if (size - at < 2)
            return kStop; // cut off by the end of the buffer: the caller may hold part of a longer text
        const unsigned second = bytes[at + 1];
        if ((second & 0xC0) != 0x80)
            return at + 1;
        const unsigned lower = table.twoByte[((lead & 0x1F) << 6) | (second & 0x3F)];
        bytes[at] = static_cast<unsigned char>(0xC0 | (lower >> 6));
        bytes[at + 1] = static_cast<unsigned char>(0x80 | (lower & 0x3F));
        return at + 2;
    }
    // A continuation byte out of place, or a byte that never starts a sequence (C0 and C1 only start
    // overlong forms, F5 and above only code points beyond U+10FFFF).
    if (lead < 0xE0 || lead > 0xF4)
        return at + 1;
    const size_t length = lead >= 0xF0 ? 4 : 3;
    const size_t present = std::min(length, size - at);
    for (size_t index = 1; index < present; ++index) {
        if ((bytes[at + index] & 0xC0) != 0x80)
            return at + 1;
    }
    if (present < length)
        return kStop;
    unsigned char *const sequence = bytes + at;
    char32_t c;
    if (length == 3) {
        c = char32_t(((lead & 0x0F) << 12) | ((sequence[1] & 0x3F) << 6) | (sequence[2] & 0x3F));
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) // overlong, or an encoded surrogate
            return at + 3;
    } else {
        c = char32_t(((lead & 0x07) << 18) | ((sequence[1] & 0x3F) << 12) | ((sequence[2] & 0x3F) << 6)
                     | (sequence[3] & 0x3F));
        if (c < 0x10000 || c > 0x10FFFF)
            return at + 4;
    }
    const qint32 delta = table.deltas[size_t(table.blockOf[c >> 8]) * 256 + (c & 0xFF)];
    if (delta == 0)
        return at + length;
    const auto lower = char32_t(qint32(c) + delta);
    if (length == 3) {
        sequence[0] = static_cast<unsigned char>(0xE0 | (lower >> 12));
        sequence[1] = static_cast<unsigned char>(0x80 | ((lower >> 6) & 0x3F));
        sequence[2] = static_cast<unsigned char>(0x80 | (lower & 0x3F));
    } else {
        sequence[0] = static_cast<unsigned char>(0xF0 | (lower >> 18));
        sequence[1] = static_cast<unsigned char>(0x80 | ((lower >> 12) & 0x3F));
        sequence[2] = static_cast<unsigned char>(0x80 | ((lower >> 6) & 0x3F));
        sequence[3] = static_cast<unsigned char>(0x80 | (lower & 0x3F));
    }
    return at + length;
}

} // namespace

const std::array<quint16, 2048> &foldTable()
{
    return tables().fold;
}

void lowerInPlace(std::span<char> utf8)
{
    auto *const bytes = reinterpret_cast<unsigned char *>(utf8.data());
    const size_t size = utf8.size();
    const Tables &table = tables();
    size_t at = 0;
    while (at < size) {
        if (size - at >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            const uint64_t high = word & kHighBits;
            word = lowerAsciiBytes(word);
            std::memcpy(bytes + at, &word, 8);
            if (high == 0) {
                at += 8;
                continue;
            }
            // The ASCII bytes past the first non-ASCII one are lowered already; they are visited again,
            // and lowering is idempotent.
            at += size_t(firstHighByte(high));
        } else if (bytes[at] < 0x80) {
            if (bytes[at] - unsigned('A') < 26u)
                bytes[at] = static_cast<unsigned char>(bytes[at] + 0x20);
            ++at;
            continue;
        }
        // Runs of non-ASCII characters (Cyrillic, CJK) go one after another without the word test.
        do {
            at = lowerSequence(bytes, at, size, table);
        } while (at < size && bytes[at] >= 0x80);
    }
}

QByteArray lowered(QStringView text)
{
    QByteArray bytes = text.toUtf8();
    lowerInPlace(bytes);
    return bytes;
}

bool containsInlineMarkup(QStringView text)
{
    return text.contains(u'*') || text.contains(u'`') || text.contains(u'~');
}

bool containsInlineMarkup(QByteArrayView utf8)
{
    const auto size = size_t(utf8.size());
    return size > 0
           && (std::memchr(utf8.data(), '*', size) || std::memchr(utf8.data(), '`', size)
               || std::memchr(utf8.data(), '~', size));
}

namespace {

// The markers are ASCII, and neither UTF-8 nor UTF-16 uses ASCII values inside a multi-unit character,
// so one walk serves both and never splits a character.
// How many units at `at` make a marker: a backtick, or a doubled "*" or "~"; 0 when none starts there.
template <typename Unit>
qsizetype markerLength(const Unit *in, qsizetype at, qsizetype size)
{
    const Unit unit = in[at];
    if (unit == Unit('`'))
        return 1;
    return (unit == Unit('*') || unit == Unit('~')) && at + 1 < size && in[at + 1] == unit ? 2 : 0;
}

template <typename Unit>
qsizetype stripMarkers(const Unit *in, qsizetype size, Unit *out)
{
    qsizetype kept = 0;
    for (qsizetype at = 0; at < size;) {
        if (const qsizetype marker = markerLength(in, at, size))
            at += marker;
        else
            out[kept++] = in[at++];
    }
    return kept;
}

} // namespace

QString stripInlineMarkup(const QString &text)
{
    if (!containsInlineMarkup(QStringView(text)))
        return text;
    QString stripped(text.size(), Qt::Uninitialized);
    const auto kept = stripMarkers(reinterpret_cast<const char16_t *>(text.constData()), text.size(),
                                   reinterpret_cast<char16_t *>(stripped.data()));
    stripped.truncate(kept);
    return stripped;
}

QByteArray stripInlineMarkup(const QByteArray &utf8)
{
    if (!containsInlineMarkup(QByteArrayView(utf8)))
        return utf8;
    QByteArray stripped(utf8.size(), Qt::Uninitialized);
    stripped.truncate(stripMarkers(utf8.constData(), utf8.size(), stripped.data()));
    return stripped;
}

Utf8Prefix utf8Prefix(QStringView text, qsizetype bytes, Markers markers)
{
    const char16_t *const units = text.utf16();
    const qsizetype size = text.size();
    Utf8Prefix prefix;
    while (prefix.units < size) {
        const qsizetype at = prefix.units;
        // The markers right after the last character that fits go with it: what follows starts with a character.
        if (markers == Markers::Dropped) {
            if (const qsizetype marker = markerLength(units, at, size)) {
                prefix.units += marker;
                continue;
            }
        }
        const char16_t unit = units[at];
        qsizetype length = 1;
        qsizetype width = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (QChar::isHighSurrogate(unit) && at + 1 < size && QChar::isLowSurrogate(units[at + 1])) {
            length = 2;
            width = 4;
        }
        if (prefix.bytes + width > bytes)
            break;
        prefix.bytes += width;
        prefix.units += length;
    }
    return prefix;
}

const std::optional<QRegularExpression> &tagPattern()
{
    static const std::optional<QRegularExpression> pattern = []() -> std::optional<QRegularExpression> {
        QRegularExpression expression(QStringLiteral("</?[a-z][a-z0-9-]*>"));
        if (!expression.isValid())
            return std::nullopt;
        // Compile now, once, rather than on the first match of whichever thread comes first.
        expression.optimize();
        return expression;
    }();
    return pattern;
}

} // namespace kestrune::TextFolding
