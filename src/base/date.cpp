#include "base/date.h"

#include <QDateTime>
#include <QTimeZone>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

namespace kestrune {

Date Date::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date(std::chrono::duration<double>(since).count());
}

Date Date::fromDateTime(const QDateTime &dateTime)
{
    return fromMilliseconds(dateTime.toMSecsSinceEpoch());
}

std::optional<Date> Date::fromLocalTime(int year, int month, int day, int hour, int minute, int second)
{
    // mktime would quietly carry an out-of-range field over into the next one.
    if (!QDate::isValid(year, month, day) || year < 1 || year > 9999 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1; // the zone's rules decide, also for the hour a clock change repeats
    errno = 0;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == std::time_t(-1) && errno != 0)
        return std::nullopt;
    return Date(double(seconds));
}

qint64 Date::milliseconds() const
{
    // Outside data can hold any double; converting an out-of-range one to an integer is undefined.
    const double milliseconds = std::floor(m_seconds * 1000.0 + 0.5);
    if (!(milliseconds > -9.2e18 && milliseconds < 9.2e18))
        return 0;
    return qint64(milliseconds);
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds(), Qt::UTC);
}

QString Date::toIso8601() const
{
    return toDateTime().toString(Qt::ISODateWithMs);
}

} // namespace kestrune
