#include "providers/transcript_tail.h"

#include "base/json.h"
#include "providers/claude/claude_transcript_parser.h"
#include "providers/codex/codex_tail.h"
#include "store/file_descriptor.h"

#include <algorithm>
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

// The whole rest of the file after the cursor, as JSONLTail::read with ReadToEnd::Yes would give it, but
// converted piece by piece as the bytes arrive.
Result<MessageTail, ReadError> streamToEnd(const RegularFile &file, const QString &path,
                                           const std::optional<JSONLCursor> &after, JSONLTail::Final final,
                                           TailLineConverter convert)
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
    const qint64 start = resumes ? after->offset : 0;
    const qint64 base = resumes ? after->messageCount : 0;

    MessageTail tail;
    tail.reset = !resumes;
    const auto convertInto = [&](std::vector<ChatMessage> &to, const QByteArray &lines) {
        append(to, convert(lines, base + qint64(tail.committed.size())));
    };

    // buffer holds the unfinished line carried over from the previous piece, then the bytes just read.
    QByteArray buffer;
    QByteArray carried;
    qint64 committedBytes = 0;
    qint64 position = start;
    qint64 piece = std::clamp(size - start + kSlack, kSlack, kStreamPiece);
    for (;;) {
        const qint64 kept = carried.size();
        const qint64 capacity = std::max(piece, 2 * kept);
        piece = kStreamPiece;
        buffer.reserve(capacity + qsizetype(json::kPadding));
        buffer.resize(capacity);
        std::memcpy(buffer.data(), carried.constData(), size_t(kept));
        const qint64 got = readAt(descriptor, buffer.data() + kept, capacity - kept, position);
        if (got < 0)
            return readError(path, errno);
        position += got;
        const qint64 filled = kept + got;
        if (got == 0) {
            buffer.resize(filled);
            break;
        }
        const auto *lastNewline = static_cast<const char *>(memrchr(buffer.constData(), '\n', size_t(filled)));
        const qint64 whole = lastNewline ? qint64(lastNewline - buffer.constData()) + 1 : 0;
        carried = QByteArray(buffer.constData() + whole, filled - whole);
        if (whole == 0)
            continue; // a line longer than the buffer: read on with a larger one
        // Shrinking keeps the allocation: the bytes after the lines serve as the parser's padding.
        buffer.resize(whole);
        convertInto(tail.committed, buffer);
        committedBytes += whole;
    }

    // What is left is a last line without its newline.
    if (!buffer.isEmpty()) {
        json::ensurePadding(buffer);
        if (final == JSONLTail::Final::Yes) {
            convertInto(tail.committed, buffer);
            committedBytes += buffer.size();
        } else {
            convertInto(tail.provisional, buffer);
            tail.unfinished = true;
        }
    }

    JSONLTail::Chunk chunk;
    chunk.inode = inode;
    chunk.start = start;
    chunk.end = start + committedBytes;
    chunk.size = size;
    tail.cursor = JSONLTail::cursor(chunk, descriptor, base + qint64(tail.committed.size()));
    tail.hasMore = chunk.end < size && committedBytes > 0;
    return tail;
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
    const RegularFile file = std::move(opened).value();
    if (readToEnd == JSONLTail::ReadToEnd::Yes || maxBytes <= 0)
        return streamToEnd(file, path, after, final, convert);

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
    TailLineConverter convert = nullptr;
    switch (session.providerType()) {
    case Agent::ProviderType::Claude:
        convert = &claudeMessages;
        break;
    case Agent::ProviderType::Openai:
        convert = &codexTailMessages;
        break;
    default:
        break;
    }
    if (!convert)
        return std::optional<MessageTail>();
    auto tail = readTail(session.filePath(), after, maxBytes, readToEnd, final, convert);
    if (!tail)
        return std::move(tail).error();
    return std::optional<MessageTail>(std::move(tail).value());
}

std::optional<Agent::MessagesResult> readWholeTail(const Agent::Session &session)
{
    auto tail = readTail(session, std::nullopt, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
    if (!tail)
        return Agent::MessagesResult(std::move(tail).error());
    if (!tail->has_value())
        return std::nullopt;
    MessageTail &whole = **tail;
    std::vector<ChatMessage> messages = std::move(whole.committed);
    append(messages, std::move(whole.provisional));
    return Agent::MessagesResult(std::move(messages));
}

} // namespace kestrune
