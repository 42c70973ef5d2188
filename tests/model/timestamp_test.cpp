/*
 * Checks the reading of ISO 8601 timestamps and of digit runs, and the splitting of bytes into
 * lines. fastISO8601Date accepts strict shapes only, and parseTimestamp must still refuse a time
 * without a zone rather than take it as local.
 */
#include "model/line_split.h"
#include "model/timestamp.h"

#include <QList>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Noon in UTC as seconds since 1970; the rows near that day are given as offsets from it.
constexpr double kMarch1Noon2025 = 1740830400;

TEST(Timestamp, FastReaderShapes)
{
    struct Case {
        const char *text;
        std::optional<double> seconds;
    };
    // A zone ahead of UTC is subtracted: 12:00 at +02:00 is 10:00 UTC, 7200 seconds earlier.
    // February 30 becomes March 2, one day after the base time. The zone is required and needs its
    // colon, a dot needs digits after it, and nothing may follow the zone.
    const Case cases[] = {
        {"2025-03-01T12:00:00Z", kMarch1Noon2025},
        {"2025-03-01 12:00:00Z", kMarch1Noon2025},
        {"2025-03-01T12:00:00z", kMarch1Noon2025},
        {"2025-03-01T12:00:00.5Z", kMarch1Noon2025 + 0.5},
        {"2025-03-01T12:00:00+02:00", kMarch1Noon2025 - 7200},
        {"2025-03-01T12:00:00-05:30", kMarch1Noon2025 + 19800},
        {"2025-02-30T12:00:00Z", kMarch1Noon2025 + 86400}, // counts on into March
        {"1969-12-31T23:59:59Z", -1},
        {"0000-01-01T00:00:00Z", -62167219200},
        {"2025-03-01T12:00:00.Z", std::nullopt},
        {"2025-03-01T12:00:00", std::nullopt},
        {"2025-03-01T12:00:00+0200", std::nullopt},
        {"2025-13-01T12:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T12:00:00Z ", std::nullopt},
        {"2025-03-01T12:00:00ZZ", std::nullopt},
        {"2025-03-01T12:00:00.123", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = fastISO8601Date(c.text);
        ASSERT_EQ(date.has_value(), c.seconds.has_value());
        if (date) {
            EXPECT_DOUBLE_EQ(date->secondsSince1970(), *c.seconds);
        }
    }
}

TEST(Timestamp, FallbackNeverReadsLocalTime)
{
    EXPECT_FALSE(parseTimestamp(std::string_view("2025-03-01T12:00:00")));
    EXPECT_FALSE(parseTimestamp(std::string_view("2025-03-01T12:00:00.123")));
    EXPECT_FALSE(parseTimestamp(std::string_view("2025-03-01T12:00:00+0200")));
    EXPECT_FALSE(parseTimestamp(std::string_view("yesterday")));
    EXPECT_EQ(parseTimestamp(QStringLiteral("2025-03-01T12:00:00Z")), Date(kMarch1Noon2025));
}

TEST(Timestamp, ParseASCIIDigitsRefusesWhatNoIntHolds)
{
    EXPECT_EQ(parseASCIIDigits("x2147483647", 1, 10), 2147483647);
    EXPECT_FALSE(parseASCIIDigits("2147483648", 0, 10));
    // Twenty nines do not fit 64 bits either, so a range check made only after summing in a wider
    // integer would come too late.
    EXPECT_FALSE(parseASCIIDigits("99999999999999999999", 0, 20));
    EXPECT_EQ(parseASCIIDigits("0000000000007", 0, 13), 7);
    // Two digits from index 1 would run past the end of the text.
    EXPECT_FALSE(parseASCIIDigits("12", 1, 2));
}

TEST(LineSplit, CutsOnLineFeedsOnly)
{
    const auto lines = [](QByteArrayView bytes) {
        QList<QByteArray> out;
        for (const auto line : splitJSONLLines(bytes))
            out << line.toByteArray();
        return out;
    };
    // Empty lines are dropped, and a carriage return stays with its line.
    EXPECT_EQ(lines("a\n\nb\r\n"), (QList<QByteArray>{"a", "b\r"}));
    EXPECT_TRUE(lines("\n\n").isEmpty());
    EXPECT_TRUE(lines("").isEmpty());
    EXPECT_EQ(lines("x"), QList<QByteArray>{"x"});
    // An unterminated last line that ends exactly where the buffer ends.
    const QByteArray exact("a\nbc");
    EXPECT_EQ(lines(QByteArrayView(exact.constData(), exact.size())), (QList<QByteArray>{"a", "bc"}));
}

} // namespace
} // namespace kestrune
