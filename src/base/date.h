#pragma once

#include <QString>

#include <compare>
#include <optional>

class QDateTime;

namespace kestrune {

// A point in time as seconds since 1970-01-01T00:00:00Z. Plain double so that sub-millisecond stamps
// and exact comparisons survive; QDateTime is only for formatting and calendar work.
class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : m_seconds(secondsSince1970) {}

    [[nodiscard]] static Date now();
    // 0001-01-01T00:00:00Z: the date of things whose date cannot be read; sorts before every real date.
    [[nodiscard]] static constexpr Date distantPast() { return Date(-62135596800.0); }
    [[nodiscard]] static Date fromMilliseconds(qint64 milliseconds) { return Date(double(milliseconds) / 1000.0); }
    [[nodiscard]] static Date fromDateTime(const QDateTime &dateTime);
    // A wall-clock time of the machine's zone (as stores without a zone write it); none for a field out of
    // range or a time the zone cannot place. Safe on any number of threads at once: it calls the C library
    // (whose zone state is locked), not Qt's parser, whose shared state is not made for that.
    [[nodiscard]] static std::optional<Date> fromLocalTime(int year, int month, int day, int hour, int minute,
                                                           int second);

    [[nodiscard]] constexpr double secondsSince1970() const { return m_seconds; }
    [[nodiscard]] qint64 milliseconds() const;
    [[nodiscard]] QDateTime toDateTime() const; // UTC
    [[nodiscard]] QString toIso8601() const;    // UTC, millisecond precision
    [[nodiscard]] constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }
    [[nodiscard]] constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }

    constexpr auto operator<=>(const Date &) const = default;
    constexpr bool operator==(const Date &) const = default;

private:
    double m_seconds = 0;
};

} // namespace kestrune
