/*
 * Opens files for reading and moves bytes through descriptors, with failures given as errno
 * numbers or as a ReadError. openForReadingErrno makes the descriptor, and openRegular adds the
 * status and turns away what is not a regular file. readWholeFile takes its size from that status,
 * checks it against the limit and fills one buffer through readAt.
 */
#include "store/file_descriptor.h"

#include "base/json.h"
#include "base/large_load.h"
#include "model/unreadable.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Keeps the failed step beside its errno, so one opening routine serves both public forms; the
// errno form drops the step.
struct OpenFailure {
    const char *operation; // as ReadError names it
    int errorNumber;
};

Result<RegularFile, OpenFailure> openRegular(const QString &path, Links links)
{
    auto opened = openForReadingErrno(path, links);
    if (!opened)
        return OpenFailure{"open", opened.error()};
    RegularFile file{std::move(opened).value()};
    // Asks the open descriptor, not the path, so type and size belong to the file held even if the
    // path is replaced meanwhile.
    if (::fstat(file.descriptor.get(), &file.status) != 0)
        return OpenFailure{"read status of", errno};
    if (!S_ISREG(file.status.st_mode))
        return OpenFailure{"read", S_ISDIR(file.status.st_mode) ? EISDIR : EINVAL};
    return file;
}

} // namespace

// A negative number means that no descriptor is held, so there is nothing to close.
void FileDescriptor::reset(int descriptor)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

Result<FileDescriptor, int> openForReadingErrno(const QString &path, Links links)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of waiting, so
    // openRegular can then reject it. O_CLOEXEC keeps the descriptor from programs started later.
    // O_NOFOLLOW refuses a link only as the last part of the path.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
    for (;;) {
        const int descriptor = ::open(name.constData(), flags);
        if (descriptor >= 0)
            return FileDescriptor(descriptor);
        if (errno != EINTR)
            return Failure<int>{errno};
    }
}

Result<FileDescriptor, ReadError> openForReading(const QString &path)
{
    auto opened = openForReadingErrno(path);
    if (!opened)
        return ReadError::fromErrno(QStringLiteral("open"), path, opened.error());
    return std::move(opened).value();
}

Result<RegularFile, int> openRegularFileErrno(const QString &path, Links links)
{
    auto opened = openRegular(path, links);
    if (!opened)
        return Failure<int>{opened.error().errorNumber};
    return std::move(opened).value();
}

Result<RegularFile, ReadError> openRegularFile(const QString &path, Links links)
{
    auto opened = openRegular(path, links);
    if (!opened) {
        const OpenFailure &failure = opened.error();
        // EINVAL stands for a FIFO, socket or device here: "Invalid argument" would say nothing.
        if (failure.errorNumber == EINVAL && QByteArrayView(failure.operation) == "read")
            return ReadError{QStringLiteral("read"), ReadError::Code::Failed,
                             QStringLiteral("Cannot read %1: it is not a regular file").arg(path)};
        return ReadError::fromErrno(QString::fromLatin1(failure.operation), path, failure.errorNumber);
    }
    return std::move(opened).value();
}

Result<QByteArray, ReadError> readWholeFile(const QString &path, qint64 limit, Links links)
{
    // Each failure below passes through here, so it is reported as well as returned.
    const auto failed = [&path](ReadError error) {
        reportUnreadable(path, error);
        return error;
    };
    auto opened = openRegularFile(path, links);
    if (!opened)
        return failed(opened.error());
    const RegularFile &file = opened.value();
    const qint64 size = file.status.st_size;
    // Checked before any memory is reserved; a file of exactly the limit is accepted.
    if (size > limit)
        return failed(ReadError{QStringLiteral("read"), ReadError::Code::TooLarge,
                                QStringLiteral("Cannot read %1: the file is larger than %2 MB")
                                    .arg(path, QString::number(limit >> 20))});
    LargeLoad::willHold(size);
    // Sized once with the JSON parser's padding: the bytes are parsed where they lie, never copied or grown.
    QByteArray bytes;
    bytes.reserve(qsizetype(size) + qsizetype(json::kPadding));
    // Stays within the reserved capacity, so the padding remains available past the end.
    bytes.resize(qsizetype(size));
    const qint64 got = readAt(file.descriptor.get(), bytes.data(), size, 0);
    if (got < 0)
        return failed(ReadError::fromErrno(QStringLiteral("read"), path, errno));
    // A file that shrank while we read ends where its bytes did; one that grew is read as it was at the open.
    bytes.truncate(qsizetype(got));
    return bytes;
}

// Repeats short reads until count bytes arrived or the file ended: asked for 10 with 6 left, it
// returns 6. On an error it returns -1 with errno set, even if some bytes were already read. pread
// leaves the descriptor's own position alone.
qint64 readAt(int descriptor, char *destination, qint64 count, qint64 offset)
{
    qint64 total = 0;
    while (total < count) {
        const ssize_t got = ::pread(descriptor, destination + total, size_t(count - total), off_t(offset + total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Continues after partial writes. On false, errno tells why, and a first part of the bytes may
// already be written.
bool writeAll(int descriptor, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.data() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return false;
        // A write of zero bytes sets no errno and could repeat forever, so it ends the loop with
        // an error of its own.
        if (result == 0) {
            errno = EIO;
            return false;
        }
        written += result;
    }
    return true;
}

} // namespace kestrune
