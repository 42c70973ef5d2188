#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

namespace kestrune {

// Appends utf8 as the body of a JSON string, without the quotes: '"', '\' and control characters escaped
// (\b \f \n \r \t in their short forms, the others as \u00XX); every other byte, "/" included, as it is.
void appendJsonEscaped(QByteArray &out, std::string_view utf8);

// Writes compact JSON into a byte buffer. Integers are written exactly (QJsonDocument would turn unsigned
// 64-bit values into doubles). The caller keeps the nesting balanced; a key is written before each
// member value of an object.
class JsonWriter final {
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    JsonWriter &key(std::string_view name);

    JsonWriter &value(const QString &text);
    JsonWriter &value(std::string_view text);
    JsonWriter &value(const char *text) { return value(std::string_view(text)); }
    JsonWriter &value(bool flag);
    JsonWriter &value(qint64 number);
    JsonWriter &value(quint64 number);
    JsonWriter &value(int number) { return value(qint64(number)); }
    JsonWriter &value(double number); // non-finite numbers have no JSON form: written as null
    JsonWriter &null();

    // Room for this many bytes in all: a buffer of megabytes grown step by step copies itself at each step.
    void reserve(qsizetype bytes) { m_bytes.reserve(bytes); }

    [[nodiscard]] const QByteArray &bytes() const { return m_bytes; }
    [[nodiscard]] QByteArray takeBytes() { return std::move(m_bytes); }

private:
    void separate();
    void writeString(std::string_view utf8);

    QByteArray m_bytes;
    std::vector<bool> m_hasMembers; // per open container: something was written already
    bool m_afterKey = false;
};

} // namespace kestrune
