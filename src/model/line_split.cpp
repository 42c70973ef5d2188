#include "model/line_split.h"

#include <cstring>

namespace kestrune {

std::vector<QByteArrayView> splitJSONLLines(QByteArrayView bytes)
{
    std::vector<QByteArrayView> lines;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (at < end) {
        const auto *newline = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        const char *lineEnd = newline ? newline : end;
        if (lineEnd > at)
            lines.emplace_back(at, lineEnd - at);
        // Past an unterminated last line there is nothing: stepping over its end would leave the buffer.
        if (!newline)
            break;
        at = newline + 1;
    }
    return lines;
}

} // namespace kestrune
