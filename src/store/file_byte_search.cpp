#include "store/file_byte_search.h"

#include "model/byte_search.h"
#include "store/file_descriptor.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace kestrune {

bool fileContainsBytes(const QString &path, QByteArrayView needle, const std::function<bool()> &stopRequested,
                       qint64 chunkSize)
{
    if (needle.isEmpty())
        return false;
    auto file = openRegularFile(path);
    if (!file || file->status.st_size < needle.size())
        return false;
    const qint64 overlap = needle.size() - 1;
    // Each read brings at least one byte that no earlier chunk held.
    const qint64 readSize = std::max(chunkSize, qint64(needle.size()));
    QByteArray buffer(qsizetype(overlap + readSize), Qt::Uninitialized);
    // What was searched for was written before the search began: a file that the agent keeps appending
    // to is read only up to its size at the open, so the search always ends.
    const qint64 size = file->status.st_size;
    qint64 held = 0; // bytes at the start of buffer carried over from the previous chunk
    qint64 offset = 0;
    while (offset < size) {
        if (stopRequested && stopRequested())
            return false;
        const qint64 count = readAt(file->descriptor.get(), buffer.data() + held, std::min(readSize, size - offset), offset);
        if (count <= 0)
            return false; // cut shorter meanwhile, or a read error
        offset += count;
        const qint64 filled = held + count;
        if (rangeOfBytes(QByteArrayView(buffer.constData(), filled), needle))
            return true;
        held = std::min(overlap, filled);
        std::memmove(buffer.data(), buffer.constData() + filled - held, size_t(held));
    }
    return false;
}

} // namespace kestrune
