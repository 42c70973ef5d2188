#pragma once

#include "base/result.h"
#include "model/read_error.h"
#include "store/file_descriptor.h"
#include "store/jsonl_cursor.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrune {

// Reads growing line-delimited files in whole lines from a saved JSONLCursor, so that a file of many
// megabytes that an agent keeps appending to costs only its new bytes on each change. Knows nothing of JSON.
// Thread: any; blocking, never on the main thread. Nothing is kept between calls; each call by path opens its
// own descriptor, so concurrent calls on the same file are fine.
namespace JSONLTail {

// The bytes of one read and where it leaves the file.
struct Chunk {
    QByteArray committed; // start up to the last newline read (everything read, when final at the end)
    QByteArray remainder; // after the last newline, only when the read reached the end of the file
    bool reset = false;   // the cursor was missing or no longer fits the file: the read began at 0
    quint64 inode = 0;    // of the file as opened for this read
    qint64 start = 0;     // where the read began
    qint64 end = 0;       // start + committed.size(): where the next read must begin
    qint64 size = 0;      // the file's size when it was opened (it may have grown since)

    bool operator==(const Chunk &) const = default;
};

// Whether to read everything up to the end of the file, or maxBytes at a time.
enum class ReadToEnd : bool { No, Yes };
// Whether an unterminated last line at the end of the file counts as complete (the writer is done).
enum class Final : bool { No, Yes };

// The whole lines after cursor, or of the whole file when the cursor is absent or no longer describes it
// (the file was replaced, shrank below the offset or was rewritten where the fingerprint samples it). Reads
// at most up to the size the file had at open: what is appended meanwhile is left for the next read, so a
// file that grows as fast as it is read still ends. A file replaced meanwhile is read as it was (the
// descriptor keeps it); one cut short meanwhile fails, so that no mix of old and new bytes comes back.
// maxBytes bounds one pass over a very large file: the read stops at the first newline past maxBytes
// (a longer line is read whole); maxBytes <= 0 means no bound. Bytes after the last newline of a read that
// stopped before the end are left for the next read. Fails when the file cannot be opened, is not a
// regular file, or a status call or read fails.
[[nodiscard]] Result<Chunk, ReadError> read(const QString &path, const std::optional<JSONLCursor> &cursor,
                                            qint64 maxBytes, ReadToEnd readToEnd, Final final);

// The same on a file the caller opened (openRegularFile): the bytes read and the cursor checked are then
// those of one file, even when an agent replaces the file at path meanwhile. path names it in errors.
[[nodiscard]] Result<Chunk, ReadError> read(const RegularFile &file, const QString &path,
                                            const std::optional<JSONLCursor> &cursor, qint64 maxBytes,
                                            ReadToEnd readToEnd, Final final);

// The error of a read that found the file shorter than its size at open: it was truncated or rewritten in
// place while being read.
[[nodiscard]] ReadError shrankWhileRead(const QString &path);

// The cursor for chunk.end, carrying messageCount as given; nothing when the file cannot be opened again
// or its prefix cannot be read (the caller then reads from the start next time).
[[nodiscard]] std::optional<JSONLCursor> cursor(const Chunk &chunk, const QString &path, qint64 messageCount);
// The same from the descriptor the chunk was read through.
[[nodiscard]] std::optional<JSONLCursor> cursor(const Chunk &chunk, int fileDescriptor, qint64 messageCount);

// FNV-1a 64 over at most three 64-byte windows of the first length bytes (start, middle, end), XOR length.
// Appending to a file never changes the fingerprint of an earlier prefix; a rewrite that keeps the sampled
// bytes and the length goes unnoticed. Fails on a read error or a negative length.
[[nodiscard]] Result<quint64, ReadError> fingerprint(int fileDescriptor, qint64 length);

} // namespace JSONLTail
} // namespace kestrune
