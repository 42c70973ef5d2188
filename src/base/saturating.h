#pragma once

#include <QtGlobal>

#include <limits>

namespace kestrune {

// Token counts come from agents' files and can hold any 64-bit value: sums and differences clamp at the
// ends of the range instead of overflowing.
[[nodiscard]] constexpr qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

[[nodiscard]] constexpr qint64 saturatingSubtract(qint64 a, qint64 b)
{
    qint64 result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

} // namespace kestrune
