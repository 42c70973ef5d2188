/*
 * Checks that a JSONLCursor survives being written into a larger JSON object and read back, and
 * that decodeJson refuses an object with a missing, mistyped or out-of-range field. The decode
 * helper runs parse and decodeJson together and also checks that a refused input leaves the target
 * cursor as it was.
 */
#include "store/jsonl_cursor.h"

#include "base/json.h"
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

std::optional<JSONLCursor> decode(std::string_view text)
{
    JSONLCursor cursor{1, 2, 3, 4};
    bool decoded = false;
    // The parser's result only says whether the text is JSON; the callback's result is kept apart,
    // since well-formed text such as [1,2,3,4] parses but is no cursor.
    const bool parsed = json::parse(text, [&](const json::Element &root) { decoded = decodeJson(root, cursor); });
    if (!parsed || !decoded) {
        EXPECT_EQ(cursor, (JSONLCursor{1, 2, 3, 4})) << "a failed decoding must leave the cursor alone";
        return std::nullopt;
    }
    return cursor;
}

TEST(JSONLCursor, RoundTripsExactlyInsideAManifest)
{
    // 2^64-1 and 2^63+1 do not fit a signed 64-bit integer, and 2^53+1 has no exact double, so a
    // detour through either type would change a number.
    const JSONLCursor cursor{18'446'744'073'709'551'615ULL, 9'007'199'254'740'993LL, 12,
                             9'223'372'036'854'775'809ULL};
    JsonWriter writer;
    writer.beginObject().key("file").value("x").key("cursor");
    writeJson(writer, cursor);
    writer.key("textLength").value(qint64(5)).endObject();
    EXPECT_EQ(writer.bytes(), R"({"file":"x","cursor":{"inode":18446744073709551615,"offset":9007199254740993,)"
                              R"("messageCount":12,"fingerprint":9223372036854775809},"textLength":5})");

    std::optional<JSONLCursor> read;
    ASSERT_TRUE(json::parse(std::string_view(writer.bytes().constData(), size_t(writer.bytes().size())),
                            [&](const json::Element &root) {
                                JSONLCursor decoded;
                                if (decodeJson(root["cursor"].value(), decoded))
                                    read = decoded;
                            }));
    EXPECT_EQ(read, cursor);
}

TEST(JSONLCursor, DecodingFailsOnAnyMissingOrMistypedKey)
{
    struct Case {
        const char *json;
        bool decodes;
    };
    // Two rows lie one past the range: 2^64 for the unsigned inode and 2^63 for the signed offset.
    // Unknown keys are ignored.
    const Case cases[] = {
        {R"({"inode":1,"offset":2,"messageCount":3,"fingerprint":4,"extra":"ignored"})", true},
        {R"({"inode":1,"offset":2,"messageCount":3})", false},
        {R"({"inode":1,"offset":2,"messageCount":3,"fingerprint":null})", false},
        {R"({"inode":"1","offset":2,"messageCount":3,"fingerprint":4})", false},
        {R"({"inode":1,"offset":2.5,"messageCount":3,"fingerprint":4})", false},
        {R"({"inode":1,"offset":2,"messageCount":3,"fingerprint":-4})", false},
        {R"({"inode":18446744073709551616,"offset":2,"messageCount":3,"fingerprint":4})", false},
        {R"({"inode":1,"offset":9223372036854775808,"messageCount":3,"fingerprint":4})", false},
        {R"([1,2,3,4])", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).has_value(), c.decodes);
    }
}

} // namespace
} // namespace kestrune
