/*
 * Finds a byte pattern with memmem and turns the pointer it returns into offsets; an empty needle
 * is refused first, because memmem would report it found at 0.
 */
#include "model/byte_search.h"

#include <cstring>

namespace kestrune {

std::optional<ByteRange> rangeOfBytes(QByteArrayView bytes, QByteArrayView needle)
{
    if (needle.isEmpty() || bytes.size() < needle.size())
        return std::nullopt;
    const auto *const found = static_cast<const char *>(
        ::memmem(bytes.data(), size_t(bytes.size()), needle.data(), size_t(needle.size())));
    if (!found)
        return std::nullopt;
    const qsizetype start = found - bytes.data();
    return ByteRange{start, start + needle.size()};
}

} // namespace kestrune
