#pragma once

#include "base/result.h"
#include "model/read_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <utility>

#include <sys/stat.h>

namespace kestrune {

// Owns one open POSIX file descriptor and closes it when destroyed; movable, never copied, so that every
// early return of a reader closes what it opened. Thread: any (one owner at a time).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    FileDescriptor(FileDescriptor &&other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    [[nodiscard]] int get() const { return m_descriptor; }
    [[nodiscard]] bool isOpen() const { return m_descriptor >= 0; }
    // Hands the descriptor to the caller, who closes it.
    [[nodiscard]] int release() { return std::exchange(m_descriptor, -1); }
    // Closes the descriptor held, if any, and holds `descriptor` instead. Errors on close are of no use to a
    // reader; a writer that must know closes the raw descriptor itself.
    void reset(int descriptor = -1);

private:
    int m_descriptor = -1;
};

// Whether an open goes through a symbolic link at the path's end: agents' stores may link their files, while
// our own files are never links, and one there points where we must not read or write.
enum class Links { Follow, Refuse };

// Opens path with O_RDONLY | O_CLOEXEC | O_NONBLOCK, again when a signal interrupts the call. Non-blocking,
// so that a FIFO where a file should be cannot stall the open (regular files ignore the flag).
// Fails with the C error number.
[[nodiscard]] Result<FileDescriptor, int> openForReadingErrno(const QString &path, Links links = Links::Follow);
// The same, failing with "Cannot open <path>: <reason>".
[[nodiscard]] Result<FileDescriptor, ReadError> openForReading(const QString &path);

// An open regular file and its status as of the open.
struct RegularFile {
    FileDescriptor descriptor;
    struct stat status {};
};

// openForReading, refusing anything but a regular file: a FIFO or a device never ends the way a file does, so
// reading one "to the end" could wait or grow forever. Fails as openForReading does, with "Cannot read status
// of <path>: …" when the status call fails, or when it is no regular file with "Cannot read <path>: Is a
// directory" for a folder and "Cannot read <path>: it is not a regular file" otherwise.
[[nodiscard]] Result<RegularFile, ReadError> openRegularFile(const QString &path, Links links = Links::Follow);
// The same, failing with the C error number.
[[nodiscard]] Result<RegularFile, int> openRegularFileErrno(const QString &path, Links links = Links::Follow);

// The largest store document read whole into memory: far above any real session file, low enough that a
// hostile one cannot take the machine's memory.
inline constexpr qint64 kWholeFileLimit = qint64(512) << 20;

// The whole of a regular file, for the readers whose format can only be decoded as one document, with room
// for the JSON parser's padding after it (see json::ensurePadding). Fails as
// openRegularFile does, with "Cannot read <path>: …" on a read error, and with TooLarge past limit; a failure
// other than a missing file is reported as unreadable (see reportUnreadable).
[[nodiscard]] Result<QByteArray, ReadError> readWholeFile(const QString &path, qint64 limit = kWholeFileLimit,
                                                         Links links = Links::Follow);

// Up to count bytes at offset (pread, again when interrupted); fewer only at the end of the file.
// -1 with errno set on failure.
[[nodiscard]] qint64 readAt(int descriptor, char *destination, qint64 count, qint64 offset);

// Writes all of bytes (again when interrupted); false with errno set on failure, EIO when the system
// accepts nothing without saying why.
[[nodiscard]] bool writeAll(int descriptor, QByteArrayView bytes);

} // namespace kestrune
