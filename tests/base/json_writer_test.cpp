/*
 * Checks the JSON writing side by exact bytes and by round trip: what JsonWriter or
 * appendJsonEscaped emits is compared with a literal, or parsed again with json::parse and read
 * back with decodeJson. The literals pin the form of the text, while the round trips show that a
 * reader gets the written value back. Decoding happens inside the callback given to json::parse,
 * and the ASSERT_TRUE around the call fails the test when the parse itself does.
 */
#include "base/json.h"
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

TEST(JsonWriter, WritesCompactJson)
{
    JsonWriter writer;
    writer.beginObject()
        .key("text").value(QStringLiteral("a\"b\\c\nd\x01 é"))
        .key("list").beginArray().value(qint64(-1)).value(true).null().beginObject().endObject().endArray()
        .key("fraction").value(2.5)
        .key("nan").value(std::nan(""))
        .endObject();
    EXPECT_EQ(writer.bytes(),
              QByteArray(R"({"text":"a\"b\\c\nd\u0001 é","list":[-1,true,null,{}],"fraction":2.5,"nan":null})"));
}

TEST(JsonWriter, EscapesWhatJsonRequiresAndNothingElse)
{
    QByteArray escaped;
    appendJsonEscaped(escaped, "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f é");
    // A raw literal leaves \x7f as four characters, so that byte comes from an ordinary literal
    // joined to it.
    EXPECT_EQ(escaped, QByteArray(R"(a\"b\\c/d\b\f\n\r\t\u0001\u001f)" "\x7f é"));

    // Every byte below 0x80 reads back as itself.
    std::string all;
    for (int byte = 1; byte < 0x80; ++byte)
        all += char(byte);
    // appendJsonEscaped adds no quotes of its own, so they go on here to make a whole document.
    const QByteArray document = '"' + [&] {
        QByteArray body;
        appendJsonEscaped(body, all);
        return body;
    }() + '"';
    ASSERT_TRUE(json::parse(std::string_view(document.constData(), size_t(document.size())),
                            [&](const json::Element &root) {
                                std::string decoded;
                                EXPECT_TRUE(decodeJson(root, decoded));
                                EXPECT_EQ(decoded, all);
                            }));
}

TEST(JsonWriter, UnsignedAndSignedExtremesRoundTrip)
{
    const quint64 largest = std::numeric_limits<quint64>::max();
    const qint64 smallest = std::numeric_limits<qint64>::min();
    JsonWriter writer;
    writer.beginObject().key("u").value(largest).key("s").value(smallest).key("d").value(0.1);
    // Whole doubles past 64 bits would read back as integers too large to parse.
    writer.key("big").value(-1e19).key("huge").value(1.8446744073709552e19).endObject();
    ASSERT_TRUE(json::parse(std::string_view(writer.bytes().constData(), size_t(writer.bytes().size())),
                            [&](const json::Element &root) {
                                quint64 u = 0;
                                qint64 s = 0;
                                double d = 0;
                                EXPECT_TRUE(decodeJson(root["u"].value(), u));
                                EXPECT_TRUE(decodeJson(root["s"].value(), s));
                                EXPECT_TRUE(decodeJson(root["d"].value(), d));
                                EXPECT_EQ(u, largest);
                                EXPECT_EQ(s, smallest);
                                // Exact equality: the text must carry enough digits to give back
                                // the very same double.
                                EXPECT_EQ(d, 0.1);
                                // -1e19 lies below the smallest qint64, about -9.22e18, and
                                // 1.8446744073709552e19 is 2^64, one past the largest quint64.
                                for (const auto &[key, expected] : {std::pair{"big", -1e19}, {"huge", 1.8446744073709552e19}}) {
                                    double large = 0;
                                    EXPECT_TRUE(decodeJson(root[key].value(), large)) << key;
                                    EXPECT_EQ(large, expected) << key;
                                }
                            }));
}

} // namespace
} // namespace kestrune
