/*
 * Turns timestamps, as text or as JSON values, into a Date counted in seconds from 1970-01-01 UTC.
 * Text first goes through a parser that reads fixed byte positions and does its own calendar
 * arithmetic; what that refuses is converted to UTF-16 and tried against a regular expression and
 * Qt's parser. JSON strings take the same route, while JSON numbers are taken as seconds directly.
 * Failure comes back as an empty optional, or as false from the JSON decoder.
 */
#include "model/timestamp.h"

#include "base/json.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace kestrune {

namespace {

// Days from 1970-01-01, negative before it. Years are counted from March, so that a leap day falls
// at the end: 1970-01-01 becomes year 1969 of that count, era 4, day 135080 of the era, and 4 *
// 146097 + 135080 - 719468 = 0.
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    const qint64 y = month <= 2 ? year - 1 : year;
    // Division truncates toward zero, so a negative year is shifted first to round down: January
    // of year 0 gives y = -1 and era -1.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// RFC 3339: full date, "T", full time with colons, optional fraction, zone "Z" or ±HH:MM.
std::optional<Date> parseRfc3339(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return Date::fromDateTime(parsed);
}

} // namespace

std::optional<int> parseASCIIDigits(std::string_view bytes, size_t offset, size_t count)
{
    // Subtracting instead of adding offset and count keeps the test from wrapping around.
    if (offset > bytes.size() || count > bytes.size() - offset)
        return std::nullopt;
    int value = 0;
    for (size_t i = offset; i < offset + count; ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // Ten digits and more can spell a number no int holds.
        if (value > (std::numeric_limits<int>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<Date> fastISO8601Date(std::string_view text)
{
    // The length test must come first: it covers the fixed positions read here and the byte at 19,
    // where the fraction or zone starts.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ')
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = parseASCIIDigits(text, 0, 4);
    const auto month = parseASCIIDigits(text, 5, 2);
    const auto day = parseASCIIDigits(text, 8, 2);
    const auto hour = parseASCIIDigits(text, 11, 2);
    const auto minute = parseASCIIDigits(text, 14, 2);
    const auto second = parseASCIIDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // Day 31 of a short month counts on into the next month, as a calendar-free reader does.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;

    size_t at = 19;
    double fraction = 0;
    if (text[at] == '.') {
        ++at;
        const size_t digitsStart = at;
        double weight = 0.1;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * weight;
            weight /= 10;
            ++at;
        }
        // A fraction needs a digit, and a zone must follow it, since text[at] is read next.
        if (at == digitsStart || at == text.size())
            return std::nullopt;
    }

    const size_t remaining = text.size() - at;
    int offsetSeconds = 0;
    const char zone = text[at];
    if ((zone == 'Z' || zone == 'z') && remaining == 1) {
        offsetSeconds = 0;
    } else if ((zone == '+' || zone == '-') && remaining == 6 && text[at + 3] == ':') {
        const auto offsetHours = parseASCIIDigits(text, at + 1, 2);
        const auto offsetMinutes = parseASCIIDigits(text, at + 4, 2);
        if (!offsetHours || !offsetMinutes)
            return std::nullopt;
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (zone == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    const qint64 days = daysFromCivil(*year, *month, *day);
    // Local time minus its offset is UTC: 12:00 at +02:00 becomes 10:00, and a negative offset
    // adds.
    const qint64 whole = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return Date(double(whole) + fraction);
}

std::optional<Date> parseTimestamp(std::string_view text)
{
    // A refusal here is not final: a lower-case "t" between date and time, for one, is only
    // accepted by the fallback.
    if (const auto date = fastISO8601Date(text))
        return date;
    return parseRfc3339(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::optional<Date> parseTimestamp(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseTimestamp(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// A string that does not parse fails at once, without being tried as a number. On failure `out`
// keeps its value.
bool decodeJson(const json::Element &value, Date &out)
{
    std::string_view text;
    if (value.get(text) == simdjson::SUCCESS) {
        const auto date = parseTimestamp(text);
        if (date)
            out = *date;
        return date.has_value();
    }
    double seconds = 0;
    if (!decodeJson(value, seconds))
        return false;
    out = Date(seconds);
    return true;
}

} // namespace kestrune
