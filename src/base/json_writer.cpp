#include "base/json_writer.h"

#include <charconv>
#include <cmath>

namespace kestrune {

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
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_bytes.append(buffer, result.ptr - buffer);
    return *this;
}

JsonWriter &JsonWriter::value(quint64 number)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_bytes.append(buffer, result.ptr - buffer);
    return *this;
}

JsonWriter &JsonWriter::value(double number)
{
    if (!std::isfinite(number))
        return null();
    separate();
    // Shortest text that reads back as the same double.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_bytes.append(buffer, result.ptr - buffer);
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
    static constexpr char kHex[] = "0123456789abcdef";
    m_bytes.append('"');
    size_t runStart = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        m_bytes.append(utf8.data() + runStart, qsizetype(i - runStart));
        runStart = i + 1;
        switch (byte) {
        case '"': m_bytes.append("\\\""); break;
        case '\\': m_bytes.append("\\\\"); break;
        case '\n': m_bytes.append("\\n"); break;
        case '\r': m_bytes.append("\\r"); break;
        case '\t': m_bytes.append("\\t"); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
            m_bytes.append(escape, sizeof escape);
        }
        }
    }
    m_bytes.append(utf8.data() + runStart, qsizetype(utf8.size() - runStart));
    m_bytes.append('"');
}

} // namespace kestrune
