#pragma once

#include <QByteArrayView>

#include <optional>

namespace kestrune {

// Byte offsets [start, end) into a buffer.
struct ByteRange {
    qsizetype start = 0;
    qsizetype end = 0;

    [[nodiscard]] qsizetype size() const { return end - start; }
    friend bool operator==(const ByteRange &, const ByteRange &) = default;
};

// The first occurrence of needle in bytes, counted from bytes' first byte (also when bytes is a slice of
// a larger buffer); nothing for an empty needle. Scanners call it on every line, so it never copies.
[[nodiscard]] std::optional<ByteRange> rangeOfBytes(QByteArrayView bytes, QByteArrayView needle);

} // namespace kestrune
