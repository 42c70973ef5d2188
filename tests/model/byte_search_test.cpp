/*
 * Checks a byte search that returns the first match as a half-open range, or nothing. An empty
 * needle counts as not found, and offsets are relative to the view that is passed in.
 */
#include "model/byte_search.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(ByteSearch, FindsTheFirstOccurrence)
{
    using namespace Qt::StringLiterals;
    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray needle;
        std::optional<ByteRange> range;
    };
    // The end is exclusive: "ef" in "abcdef" gives {4, 6}, a size of 2. Zero bytes are ordinary
    // data and don't end the search.
    const Case cases[] = {
        {"empty needle", "abc", "", std::nullopt},
        {"empty needle and bytes", "", "", std::nullopt},
        {"empty bytes", "", "a", std::nullopt},
        {"needle longer than bytes", "ab", "abc", std::nullopt},
        {"needle is the whole buffer", "session", "session", ByteRange{0, 7}},
        {"needle occurs twice", "xx\"type\"yy\"type\"", "\"type\"", ByteRange{2, 8}},
        {"at the very end", "abcdef", "ef", ByteRange{4, 6}},
        {"partial match before the real one", "aab", "ab", ByteRange{1, 3}},
        {"absent", "{\"type\":\"event_msg\"}", "\"session_meta\"", std::nullopt},
        {"zero bytes inside", "a\0b\0c"_ba, "\0c"_ba, ByteRange{3, 5}},
        {"case matters", "Session", "session", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rangeOfBytes(c.bytes, c.needle), c.range);
    }
}

TEST(ByteSearch, OffsetsCountFromTheStartOfASlice)
{
    const QByteArray buffer = "\"type\" then {\"type\":\"session_meta\"}";
    // Twelve bytes in, the slice starts at the brace. The match at 13 in the buffer is therefore
    // reported as 1, and the earlier one at 0 lies outside the view.
    const QByteArrayView line = QByteArrayView(buffer).sliced(12);
    EXPECT_EQ(rangeOfBytes(line, "\"type\""), (ByteRange{1, 7}));
    // Twelve letters and signs plus the two quotes.
    EXPECT_EQ(rangeOfBytes(line, "\"session_meta\"")->size(), 14);
    // The needle may sit just past the slice's end in the larger buffer; it must not be found.
    EXPECT_FALSE(rangeOfBytes(QByteArrayView(buffer).first(5), "\"type\""));
}

} // namespace
} // namespace kestrune
