#pragma once

#include "base/date.h"

#include <QString>

#include <optional>
#include <string_view>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// The digits at [offset, offset + count) as a number, or nothing when any byte there is not a digit.
[[nodiscard]] std::optional<int> parseASCIIDigits(std::string_view bytes, size_t offset, size_t count);

// The machine-written shape "YYYY-MM-DDTHH:MM:SS[.fff](Z|±HH:MM)", read without allocating; nothing for
// any other shape.
[[nodiscard]] std::optional<Date> fastISO8601Date(std::string_view text);

// An agent's time stamp: the fast shape, else RFC 3339 with or without fractional seconds. A stamp
// without a zone is refused (it would otherwise be read as local time).
[[nodiscard]] std::optional<Date> parseTimestamp(std::string_view text);
[[nodiscard]] std::optional<Date> parseTimestamp(const QString &text);

// A JSON time stamp: an ISO-8601 text as parseTimestamp reads it, or a number of seconds since 1970.
bool decodeJson(const simdjson::dom::element &value, Date &out);

} // namespace kestrune
