#pragma once

#include <QByteArrayView>

#include <vector>

namespace kestrune {

// The non-empty lines of a line-delimited buffer, as views into it (the buffer must outlive them).
// A carriage return before the line feed stays in the line; the last line counts without a line feed.
[[nodiscard]] std::vector<QByteArrayView> splitJSONLLines(QByteArrayView bytes);

} // namespace kestrune
