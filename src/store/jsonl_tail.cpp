#include "store/jsonl_tail.h"

#include "base/json.h"
#include "store/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace kestrune::JSONLTail {

namespace {

constexpr qint64 kWindow = 64;
constexpr quint64 kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr quint64 kFnvPrime = 0x100000001b3ULL;
// Spare room past the expected end: the read that finds the end of the file lands here, as do a few bytes
// the writer appends meanwhile, and the caller's JSON parser needs padding after the bytes anyway.
constexpr qint64 kSlack = 4096;

ReadError readError(const QString &path, int errorNumber = errno)
{
    return ReadError::fromErrno(QStringLiteral("read"), path, errorNumber);
}

Result<quint64, ReadError> fingerprintOf(int descriptor, qint64 length, const QString &path)
{
    if (length < 0)
        return readError(path, EINVAL);
    const qint64 width = std::min(length, kWindow);
    const qint64 middle = std::max<qint64>(length / 2 - width / 2, 0);
    const qint64 windows[] = {0, middle, length - width};
    quint64 hash = kFnvOffsetBasis;
    char buffer[kWindow];
    for (const qint64 window : windows) {
        const qint64 got = readAt(descriptor, buffer, width, window);
        if (got < 0)
            return readError(path);
        for (qint64 i = 0; i < got; ++i) {
            hash ^= quint64(static_cast<unsigned char>(buffer[i]));
            hash *= kFnvPrime;
        }
    }
    return hash ^ quint64(length);
}

// Grows the raw area of bytes to at least size; false when memory runs out (a huge file must not crash us).
bool growTo(QByteArray &bytes, qint64 size)
{
    if (bytes.size() >= size)
        return true;
    try {
        bytes.resize(size); // new bytes stay uninitialised: pread fills them
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

ReadError outOfMemory(const QString &path)
{
    return readError(path, ENOMEM);
}

} // namespace

ReadError shrankWhileRead(const QString &path)
{
    return ReadError{QStringLiteral("read"), ReadError::Code::Failed,
                     QStringLiteral("Cannot read %1: the file was cut short while it was read").arg(path)};
}

namespace {

// Everything from start up to the size the file had at open. What the writer appends meanwhile waits for
// the next read: following it could read without end. On success bytes.size() is the raw area and the
// result the number of bytes read into it.
Result<qint64, ReadError> readToEndOfFile(int descriptor, qint64 start, qint64 expected, QByteArray &bytes,
                                          const QString &path)
{
    expected = std::max<qint64>(expected, 0);
    if (!growTo(bytes, expected + kSlack))
        return outOfMemory(path);
    const qint64 got = readAt(descriptor, bytes.data(), expected, start);
    if (got < 0)
        return readError(path);
    if (got < expected)
        return shrankWhileRead(path);
    return got;
}

// Pieces of maxBytes until one holds a newline, so that one pass ends on a whole line however long it is.
Result<qint64, ReadError> readSteps(int descriptor, qint64 start, qint64 size, qint64 maxBytes, QByteArray &bytes,
                                    const QString &path)
{
    qint64 used = 0;
    for (;;) {
        // Doubling keeps a line far longer than maxBytes from costing one reallocation per piece.
        const qint64 needed = used + maxBytes + kSlack;
        const qint64 doubled = std::min<qint64>(2 * bytes.size(), size - start + kSlack);
        if (needed > bytes.size() && !growTo(bytes, std::max(needed, doubled)))
            return outOfMemory(path);
        const qint64 wanted = std::min(maxBytes, size - start - used);
        const qint64 got = readAt(descriptor, bytes.data() + used, wanted, start + used);
        if (got < 0)
            return readError(path);
        if (got < wanted)
            return shrankWhileRead(path);
        const bool hasNewline = std::memchr(bytes.constData() + used, '\n', size_t(got)) != nullptr;
        used += got;
        if (hasNewline || start + used >= size)
            return used;
    }
}

} // namespace

Result<quint64, ReadError> fingerprint(int fileDescriptor, qint64 length)
{
    return fingerprintOf(fileDescriptor, length, QStringLiteral("descriptor %1").arg(fileDescriptor));
}

Result<Chunk, ReadError> read(const QString &path, const std::optional<JSONLCursor> &cursor, qint64 maxBytes,
                              ReadToEnd readToEnd, Final final)
{
    auto opened = openRegularFile(path);
    if (!opened)
        return std::move(opened).error();
    return read(*opened, path, cursor, maxBytes, readToEnd, final);
}

Result<Chunk, ReadError> read(const RegularFile &file, const QString &path, const std::optional<JSONLCursor> &cursor,
                              qint64 maxBytes, ReadToEnd readToEnd, Final final)
{
    const int descriptor = file.descriptor.get();

    Chunk chunk;
    chunk.inode = quint64(file.status.st_ino);
    chunk.size = qint64(file.status.st_size);

    // A cursor from a stored manifest is outside data: a negative offset must not reach the fingerprint.
    bool resumes = cursor && cursor->inode == chunk.inode && cursor->offset >= 0 && cursor->offset <= chunk.size;
    if (resumes) {
        const auto current = fingerprintOf(descriptor, cursor->offset, path);
        if (!current)
            return current.error();
        resumes = *current == cursor->fingerprint;
    }
    chunk.reset = !resumes;
    chunk.start = resumes ? cursor->offset : 0;

    QByteArray bytes;
    const qint64 rest = chunk.size - chunk.start;
    const bool wholeRest = readToEnd == ReadToEnd::Yes || maxBytes <= 0 || maxBytes >= rest;
    const auto gathered = wholeRest ? readToEndOfFile(descriptor, chunk.start, rest, bytes, path)
                                    : readSteps(descriptor, chunk.start, chunk.size, maxBytes, bytes, path);
    if (!gathered)
        return gathered.error();
    const qint64 count = *gathered;

    const char *const data = bytes.constData();
    const auto *lastNewline = static_cast<const char *>(memrchr(data, '\n', size_t(count)));
    qint64 committed = lastNewline ? qint64(lastNewline - data) + 1 : 0;
    const bool reachedEnd = chunk.start + count >= chunk.size;
    if (final == Final::Yes && reachedEnd)
        committed = count;
    // Bytes after the last newline of a read that stopped early are simply read again next time.
    const bool hasRemainder = reachedEnd && committed < count;
    if (hasRemainder && committed == 0) {
        // All of it one unfinished line (as long as the file, maybe): it keeps the buffer, padding and all.
        bytes.resize(count);
        chunk.remainder = std::move(bytes);
    } else if (hasRemainder) {
        chunk.remainder = json::detail::paddedCopy(QByteArrayView(data + committed, count - committed));
    }

    if (committed == 0) {
        bytes = QByteArray(); // give back the buffer of a read that found no whole line
    } else {
        bytes.resize(committed); // keeps the capacity: the spare bytes serve as the JSON parser's padding
        json::ensurePadding(bytes);
    }
    chunk.committed = std::move(bytes);
    chunk.end = chunk.start + committed;
    return chunk;
}

std::optional<JSONLCursor> cursor(const Chunk &chunk, const QString &path, qint64 messageCount)
{
    auto opened = openForReading(path);
    if (!opened)
        return std::nullopt;
    return cursor(chunk, opened->get(), messageCount);
}

std::optional<JSONLCursor> cursor(const Chunk &chunk, int fileDescriptor, qint64 messageCount)
{
    const auto sampled = fingerprint(fileDescriptor, chunk.end);
    if (!sampled)
        return std::nullopt;
    return JSONLCursor{chunk.inode, chunk.end, messageCount, *sampled};
}

} // namespace kestrune::JSONLTail
