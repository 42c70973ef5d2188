#include "base/text_head.h"

#include <algorithm>

namespace kestrune {

namespace {

bool isContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where to end a chunk near `end` so that no UTF-8 sequence, valid or not, is split: before a byte that is no
// continuation byte, or at a continuation byte that follows three others (no sequence reaches that far).
size_t chunkEnd(std::string_view utf8, size_t begin, size_t end)
{
    if (end >= utf8.size())
        return utf8.size();
    for (size_t at = end; at > begin && at + 3 >= end; --at) {
        if (!isContinuation(utf8[at]))
            return at;
    }
    return end;
}

bool hasNonSpace(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar unit) { return !unit.isSpace(); });
}

} // namespace

bool isSpaces(std::string_view utf8)
{
    // Looks at the bytes without converting them: a long run of spaces costs no allocation.
    size_t at = 0;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            if (lead != ' ' && (lead < 0x09 || lead > 0x0D))
                return false;
            ++at;
            continue;
        }
        // Every space beyond ASCII is a two- or three-byte sequence; anything else, valid or not, is text.
        const size_t length = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : 0;
        if (length == 0 || at + length > utf8.size())
            return false;
        // An overlong form is invalid, not the space it spells.
        if (lead == 0xE0 && static_cast<unsigned char>(utf8[at + 1]) < 0xA0)
            return false;
        char32_t scalar = lead & (length == 2 ? 0x1F : 0x0F);
        for (size_t next = 1; next < length; ++next) {
            if (!isContinuation(utf8[at + next]))
                return false;
            scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[at + next]) & 0x3F);
        }
        if (!QChar::isSpace(scalar))
            return false;
        at += length;
    }
    return true;
}

namespace {

bool hasNonSpace(std::string_view utf8)
{
    return !isSpaces(utf8);
}

} // namespace

TextHead::TextHead(qsizetype limit, Spaces spaces)
    : m_limit(std::max<qsizetype>(limit, 0)), m_spaces(spaces), m_full(m_limit == 0)
{
}

void TextHead::append(std::string_view utf8)
{
    size_t at = 0;
    while (at < utf8.size()) {
        if (m_full) {
            overflow(utf8.substr(at));
            return;
        }
        // Three bytes of UTF-8 make at least one UTF-16 unit: this much fills the room, unless it is all
        // leading spaces being trimmed.
        const auto room = size_t(m_limit - m_head.size());
        const size_t rest = utf8.size() - at;
        const size_t end = chunkEnd(utf8, at, at + (room >= rest / 3 ? rest : room * 3 + 4));
        QString converted = QString::fromUtf8(utf8.data() + at, qsizetype(end - at));
        at = end;
        if (m_head.isEmpty() && m_spaces == Spaces::Keep && converted.size() < m_limit) {
            m_head = std::move(converted); // a text that fits whole is not copied again
            continue;
        }
        appendConverted(converted);
    }
}

void TextHead::append(QStringView text)
{
    if (m_full)
        overflow(text);
    else
        appendConverted(text);
}

void TextHead::appendConverted(QStringView text)
{
    if (m_spaces == Spaces::Trim && !m_started) {
        while (!text.isEmpty() && text.front().isSpace())
            text = text.sliced(1);
        if (text.isEmpty())
            return;
        m_started = true;
    }
    const qsizetype room = m_limit - m_head.size();
    m_head.append(text.first(std::min(room, text.size())));
    if (m_head.size() == m_limit)
        m_full = true;
    if (text.size() > room)
        overflow(text.sliced(room));
}

template<typename Text>
void TextHead::overflow(Text rest)
{
    if (rest.empty())
        return;
    if (!m_overflowed) {
        m_overflowed = true;
        // Never between the halves of a surrogate pair.
        if (!m_head.isEmpty() && m_head.back().isHighSurrogate())
            m_head.chop(1);
    }
    if (m_spaces == Spaces::Trim && !m_textGoesOn)
        m_textGoesOn = hasNonSpace(rest);
}

QString TextHead::take()
{
    if (m_spaces == Spaces::Trim && !m_textGoesOn) {
        qsizetype end = m_head.size();
        while (end > 0 && m_head.at(end - 1).isSpace())
            --end;
        m_head.truncate(end);
    }
    return std::move(m_head);
}

QString textHead(std::span<const std::string_view> pieces, QStringView separator, qsizetype limit,
                 TextHead::Spaces spaces)
{
    TextHead head(limit, spaces);
    bool first = true;
    for (const std::string_view piece : pieces) {
        if (!first)
            head.append(separator);
        head.append(piece);
        first = false;
    }
    return head.take();
}

QString textHead(std::string_view utf8, qsizetype limit, TextHead::Spaces spaces)
{
    TextHead head(limit, spaces);
    head.append(utf8);
    return head.take();
}

} // namespace kestrune
