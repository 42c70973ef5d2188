#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace kestrune {

// The largest piece of a file held in memory at once while searching it.
inline constexpr qint64 kFileSearchChunkSize = qint64(1) << 20;

// Whether the regular file at path holds needle anywhere, read with read() one chunk at a time: never
// memory-mapped, as another program may truncate its file under us at any moment, and never whole, so a
// huge file costs one chunk of memory. Consecutive chunks overlap by the needle's length less one, so an
// occurrence that straddles two chunks is found. False for an empty needle, a file that cannot be opened
// or read, anything but a regular file (a FIFO would never end), and when stopRequested answers true
// before a chunk is read. chunkSize is raised to the needle's length when it is smaller. Thread: any, blocking.
[[nodiscard]] bool fileContainsBytes(const QString &path, QByteArrayView needle,
                                     const std::function<bool()> &stopRequested = {},
                                     qint64 chunkSize = kFileSearchChunkSize);

} // namespace kestrune
