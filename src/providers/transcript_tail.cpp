#include "providers/transcript_tail.h"

#include "base/background_work.h"
#include "base/json.h"
#include "base/large_load.h"
#include "model/log_entry_conversion.h"
#include "providers/claude/claude_transcript_parser.h"
#include "providers/codex/codex_tail.h"
#include "store/file_descriptor.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace kestrune {

namespace {

// A read to the end of the file goes through one buffer of this size, reused: a buffer as large as the file
// would cost a page fault per page, which on some machines takes longer than parsing the bytes.
constexpr qint64 kStreamPiece = 1024 * 1024;
// The first piece is sized to what the file holds (a refresh reads a few lines), plus room for what the agent
// appends meanwhile.
constexpr qint64 kSlack = 4096;
// A walk that keeps nothing reads smaller pieces: many run side by side, each holding one piece's messages.
constexpr qint64 kWalkPiece = 256 * 1024;

std::vector<ChatMessage> claudeMessages(const QByteArray &lines, qint64 /*firstIndex*/)
{
    // Claude Code lines carry their own ids: nothing to number.
    return ClaudeTranscript::messages(lines);
}

void append(std::vector<ChatMessage> &to, std::vector<ChatMessage> &&messages)
{
    if (to.empty()) {
        to = std::move(messages);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
}

ReadError readError(const QString &path, int errorNumber)
{
    return ReadError::fromErrno(QStringLiteral("read"), path, errorNumber);
}

// Just past the newline that ends the line running on at position, or end when none does before it; -1 with
// errno set when a read fails. Scans through a small buffer: the line's bytes are read twice, but from the
// page cache into memory already touched.
qint64 endOfLine(int descriptor, qint64 position, qint64 end)
{
    std::array<char, 64 * 1024> scratch;
    while (position < end) {
        const qint64 wanted = std::min(qint64(scratch.size()), end - position);
        const qint64 got = readAt(descriptor, scratch.data(), wanted, position);
        if (got < 0)
            return -1;
        if (got == 0)
            return position; // cut short: the read that follows says so
        if (const auto *newline = static_cast<const char *>(std::memchr(scratch.data(), '\n', size_t(got))))
            return position + qint64(newline - scratch.data()) + 1;
        position += got;
    }
    return end;
}

// The whole rest of the file after the cursor, as JSONLTail::read with ReadToEnd::Yes would give it, but
// converted piece by piece as the bytes arrive, and only its last window bytes when it holds more.
// With pieces given, the messages go there as each piece is converted and the tail gathers none.
Result<MessageTail, ReadError> streamToEnd(const RegularFile &file, const QString &path,
                                           const std::optional<JSONLCursor> &after, JSONLTail::Final final,
                                           TailLineConverter convert, qint64 window,
                                           const MessagePieces *pieces = nullptr, qint64 pieceBytes = kStreamPiece)
{
    const int descriptor = file.descriptor.get();
    const quint64 inode = quint64(file.status.st_ino);
    const qint64 size = qint64(file.status.st_size);

    // The same test as JSONLTail::read, so that both kinds of read agree on when a cursor still fits.
    bool resumes = after && after->inode == inode && after->offset >= 0 && after->offset <= size;
    if (resumes) {
        const auto current = JSONLTail::fingerprint(descriptor, after->offset);
        if (!current)
            return readError(path, EIO);
        resumes = *current == after->fingerprint;
    }
    qint64 start = resumes ? after->offset : 0;
    qint64 base = resumes ? after->messageCount : 0;

    MessageTail tail;
    // Too much to hold: only the lines that begin in the last window bytes are read, and the caller starts
    // over with them. Reading from the byte before the window tells whether a line begins right at it.
    bool skipsToLine = false;
    if (window > 0 && size - start > window) {
        resumes = false;
        base = 0;
        start = size - window - 1;
        skipsToLine = true;
    }
    tail.reset = !resumes;
    qint64 converted = 0;
    const auto convertInto = [&](std::vector<ChatMessage> &to, const QByteArray &lines) {
        auto messages = convert(lines, base + converted);
        converted += qint64(messages.size());
        if (pieces)
            (*pieces)(messages);
        else
            append(to, std::move(messages));
    };

    // buffer holds the unfinished line carried over from the previous piece (its first kept bytes), then the
    // bytes just read; carried holds that line while the whole lines before it are converted.
    QByteArray buffer;
    QByteArray carried;
    qint64 kept = 0;
    bool lineRunsOn = false;     // the bytes kept hold no newline: a line longer than the piece
    qint64 committedEnd = start; // just after the last line converted as committed
    qint64 position = start;
    qint64 piece = std::clamp(size - start + kSlack, kSlack, pieceBytes);
    for (;;) {
        qint64 wanted = piece - kept;
        piece = pieceBytes;
        if (lineRunsOn) {
            // Read the rest of the line at once, into a buffer grown once to its length: growing step by
            // step would copy the line and fault in fresh pages at each step.
            const qint64 lineEnd = endOfLine(descriptor, position, size);
            if (lineEnd < 0)
                return readError(path, errno);
            wanted = std::max(wanted, lineEnd - position);
        }
        // Never past the size at open: the bytes the agent appends meanwhile are the next read's.
        wanted = std::min(wanted, size - position);
        if (wanted <= 0)
            break;
        if (quitRequested())
            return ReadError{QStringLiteral("read"), ReadError::Code::Failed,
                             QStringLiteral("Cannot read %1: the program is quitting").arg(path)};
        LargeLoad::willHold(kept + wanted);
        buffer.reserve(kept + wanted + qsizetype(json::kPadding));
        buffer.resize(kept + wanted);
        const qint64 got = readAt(descriptor, buffer.data() + kept, wanted, position);
        if (got < 0)
            return readError(path, errno);
        if (got < wanted)
            return JSONLTail::shrankWhileRead(path);
        position += got;
        qint64 filled = kept + got;
        if (skipsToLine) {
            // The line cut by the window's start goes, up to and with its newline.
            const auto *newline = static_cast<const char *>(std::memchr(buffer.constData(), '\n', size_t(filled)));
            const qint64 dropped = newline ? qint64(newline - buffer.constData()) + 1 : filled;
            // Moved rather than removed from the front, which would leave the room there and not at the end.
            std::memmove(buffer.data(), buffer.constData() + dropped, size_t(filled - dropped));
            filled -= dropped;
            buffer.resize(filled);
            committedEnd += dropped;
            skipsToLine = !newline;
            tail.skippedBytes = committedEnd;
        }
        const auto *lastNewline = static_cast<const char *>(memrchr(buffer.constData(), '\n', size_t(filled)));
        const qint64 whole = lastNewline ? qint64(lastNewline - buffer.constData()) + 1 : 0;
        kept = filled - whole;
        // A line cut by the window's start is dropped piece by piece, never gathered.
        lineRunsOn = whole == 0 && !skipsToLine;
        if (whole == 0)
            continue;
        carried.resize(kept); // reuses its room from piece to piece
        std::memcpy(carried.data(), buffer.constData() + whole, size_t(kept));
        // Shrinking keeps the allocation: the bytes after the lines serve as the parser's padding.
        buffer.resize(whole);
        convertInto(tail.committed, buffer);
        committedEnd += whole;
        buffer.resize(kept);
        std::memcpy(buffer.data(), carried.constData(), size_t(kept));
    }

    // What is left is a last line without its newline.
    if (!buffer.isEmpty()) {
        json::ensurePadding(buffer);
        if (final == JSONLTail::Final::Yes) {
            convertInto(tail.committed, buffer);
            committedEnd += buffer.size();
        } else {
            convertInto(tail.provisional, buffer);
            tail.unfinished = true;
        }
    }

    JSONLTail::Chunk chunk;
    chunk.inode = inode;
    chunk.start = start;
    chunk.end = committedEnd;
    chunk.size = size;
    tail.cursor = JSONLTail::cursor(chunk, descriptor, base + qint64(tail.committed.size()));
    tail.hasMore = chunk.end < size && chunk.end > std::max(start, tail.skippedBytes);
    return tail;
}

TailLineConverter converterOf(Agent::ProviderType type)
{
    switch (type) {
    case Agent::ProviderType::Claude:
        return &claudeMessages;
    case Agent::ProviderType::Openai:
        return &codexTailMessages;
    default:
        return nullptr;
    }
}

} // namespace

bool supportsTail(const Agent::Session &session)
{
    switch (session.providerType()) {
    case Agent::ProviderType::Claude:
    case Agent::ProviderType::Openai:
        return true;
    default:
        return false;
    }
}

Result<MessageTail, ReadError> readTail(const QString &path, const std::optional<JSONLCursor> &after,
                                        qint64 maxBytes, JSONLTail::ReadToEnd readToEnd, JSONLTail::Final final,
                                        TailLineConverter convert)
{
    // One open for the whole read: the file whose bytes are converted is the one the cursor describes, even
    // when the agent replaces the file at path meanwhile.
    auto opened = openRegularFile(path);
    if (!opened)
        return std::move(opened).error();
    return readTail(*opened, path, after, maxBytes, readToEnd, final, convert, kTailWindow);
}

Result<MessageTail, ReadError> readTail(const RegularFile &file, const QString &path,
                                        const std::optional<JSONLCursor> &after, qint64 maxBytes,
                                        JSONLTail::ReadToEnd readToEnd, JSONLTail::Final final,
                                        TailLineConverter convert, qint64 window)
{
    if (readToEnd == JSONLTail::ReadToEnd::Yes || maxBytes <= 0)
        return streamToEnd(file, path, after, final, convert, window);

    auto read = JSONLTail::read(file, path, after, maxBytes, readToEnd, final);
    if (!read)
        return std::move(read).error();
    JSONLTail::Chunk chunk = std::move(read).value();

    const qint64 base = chunk.reset || !after ? 0 : after->messageCount;
    MessageTail tail;
    tail.reset = chunk.reset;
    tail.committed = convert(chunk.committed, base);
    const qint64 committedCount = base + qint64(tail.committed.size());
    if (!chunk.remainder.isEmpty()) {
        json::ensurePadding(chunk.remainder);
        tail.provisional = convert(chunk.remainder, committedCount);
    }
    tail.cursor = JSONLTail::cursor(chunk, file.descriptor.get(), committedCount);
    tail.hasMore = chunk.end < chunk.size && !chunk.committed.isEmpty();
    tail.unfinished = !chunk.remainder.isEmpty();
    return tail;
}

Result<std::optional<MessageTail>, ReadError> readTail(const Agent::Session &session,
                                                       const std::optional<JSONLCursor> &after, qint64 maxBytes,
                                                       JSONLTail::ReadToEnd readToEnd, JSONLTail::Final final)
{
    const TailLineConverter convert = converterOf(session.providerType());
    if (!convert)
        return std::optional<MessageTail>();
    auto tail = readTail(session.filePath(), after, maxBytes, readToEnd, final, convert);
    if (!tail)
        return std::move(tail).error();
    return std::optional<MessageTail>(std::move(tail).value());
}

bool forEachMessagePiece(const Agent::Session &session, const MessagePieces &pieces)
{
    const TailLineConverter convert = converterOf(session.providerType());
    if (!convert)
        return false;
    auto opened = openRegularFile(session.filePath());
    if (!opened)
        return false;
    return bool(streamToEnd(*opened, session.filePath(), std::nullopt, JSONLTail::Final::No, convert, 0, &pieces,
                            kWalkPiece));
}

std::optional<Agent::MessagesResult> readWholeTail(const Agent::Session &session)
{
    auto tail = readTail(session, std::nullopt, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
    if (!tail)
        return Agent::MessagesResult(std::move(tail).error());
    if (!tail->has_value())
        return std::nullopt;
    MessageTail &whole = **tail;
    std::vector<ChatMessage> messages;
    if (auto notice = skippedPartNotice(whole)) {
        messages.reserve(whole.committed.size() + whole.provisional.size() + 1);
        messages.push_back(std::move(*notice));
    }
    append(messages, std::move(whole.committed));
    append(messages, std::move(whole.provisional));
    return Agent::MessagesResult(std::move(messages));
}

std::optional<ChatMessage> skippedPartNotice(const MessageTail &tail)
{
    if (tail.skippedBytes <= 0)
        return std::nullopt;
    const QLocale locale = QLocale::system();
    const QString left = locale.formattedDataSize(tail.skippedBytes, 0, QLocale::DataSizeTraditionalFormat);
    const QString shown = locale.formattedDataSize(kTailWindow, 0, QLocale::DataSizeTraditionalFormat);
    return makeNotice(QStringLiteral("skipped"), std::nullopt, QStringLiteral("Earlier messages not shown"),
                      QStringLiteral("This transcript is too large to open whole: its first %1 are left out, and "
                                     "only the messages of its last %2 are shown.")
                          .arg(left, shown),
                      QStringLiteral("info.circle"), QStringLiteral("The first %1 of the transcript").arg(left));
}

} // namespace kestrune
