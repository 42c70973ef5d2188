#include "base/date.h"

#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <cmath>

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
