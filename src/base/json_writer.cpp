#include "base/json_writer.h"

#include <charconv>
#include <cmath>

namespace kestrune {

namespace {

// Integers exactly; a double as the shortest text that reads back as the same double.
template<typename Number>
void appendNumber(QByteArray &out, Number number)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr - buffer);
}

} // namespace

void appendJsonEscaped(QByteArray &out, std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Most text needs no escape: copy the runs between escapes whole.
    size_t runStart = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(utf8.data() + runStart, qsizetype(i - runStart));
        runStart = i + 1;
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(utf8.data() + runStart, qsizetype(utf8.size() - runStart));
}

void JsonWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasMembers.empty()) {
        if (m_hasMembers.back())
            m_bytes.append(',');
        m_hasMembers.back() = true;
    }
}

JsonWriter &JsonWriter::beginObject()
{
    separate();
    m_bytes.append('{');
    m_hasMembers.push_back(false);
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    m_bytes.append('}');
    m_hasMembers.pop_back();
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    separate();
    m_bytes.append('[');
    m_hasMembers.push_back(false);
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    m_bytes.append(']');
    m_hasMembers.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name)
{
    separate();
    writeString(name);
    m_bytes.append(':');
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return value(std::string_view(utf8.constData(), size_t(utf8.size())));
}

JsonWriter &JsonWriter::value(std::string_view text)
{
    separate();
    writeString(text);
    return *this;
}

JsonWriter &JsonWriter::value(bool flag)
{
    separate();
    m_bytes.append(flag ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    separate();
    appendNumber(m_bytes, number);
    return *this;
}

JsonWriter &JsonWriter::value(quint64 number)
{
    separate();
    appendNumber(m_bytes, number);
    return *this;
}

JsonWriter &JsonWriter::value(double number)
{
    if (!std::isfinite(number))
        return null();
    separate();
    // The shortest form of a large whole number is all digits, which readers (ours too) take for an integer
    // and refuse past 64 bits: such a number keeps an exponent.
    if (std::abs(number) >= 0x1p63) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
        m_bytes.append(buffer, result.ptr - buffer);
        return *this;
    }
    appendNumber(m_bytes, number);
    return *this;
}

JsonWriter &JsonWriter::null()
{
    separate();
    m_bytes.append("null");
    return *this;
}

void JsonWriter::writeString(std::string_view utf8)
{
    m_bytes.append('"');
    appendJsonEscaped(m_bytes, utf8);
    m_bytes.append('"');
}

} // namespace kestrune
