#pragma once

#include "base/result.h"
#include "model/agent.h"
#include "model/chat_message.h"
#include "model/read_error.h"
#include "store/jsonl_cursor.h"
#include "store/jsonl_tail.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// The messages of one incremental read of a growing transcript, and where the next read goes on.
struct MessageTail {
    // Of the complete lines read (and of an unterminated last line when the read was final).
    std::vector<ChatMessage> committed;
    // Of the unterminated last line at the end of the file; the next read parses that line again.
    std::vector<ChatMessage> provisional;
    // The read began at byte 0: whatever the caller built from earlier reads must go.
    bool reset = false;
    // Where the next read continues; nothing when it could not be made (read from the start next time).
    // Its messageCount counts the committed messages since the last reset.
    std::optional<JSONLCursor> cursor;
    // Bytes remain after the committed part and this read committed some: read again while true.
    bool hasMore = false;
    // The file ends with an unterminated line, whether or not that gave a provisional message.
    bool unfinished = false;
    // The bytes at the start of the file left unread because the rest held more than the read's window
    // (the read then starts at the first line in the window and is a reset); 0 when nothing was left out.
    qint64 skippedBytes = 0;
};

// A read to the end of a transcript reads at most this many of its last bytes: a huge transcript opens in
// bounded time and memory, showing its newest part.
inline constexpr qint64 kTailWindow = qint64(64) << 20;

// The notice row that stands for the part of a transcript a read left out; none when it left nothing out.
[[nodiscard]] std::optional<ChatMessage> skippedPartNotice(const MessageTail &tail);

// Turns the bytes of whole lines (padded for the JSON parser, see json::ensurePadding) into messages;
// firstIndex is the position in the whole transcript of the first message made, for kinds that number ids.
using TailLineConverter = std::vector<ChatMessage> (*)(const QByteArray &lines, qint64 firstIndex);

// Whether the session's transcript is read incrementally (Claude Code and Codex sessions), so that callers
// keep a cursor for it.
[[nodiscard]] bool supportsTail(const Agent::Session &session);

// The messages written to the session's file since `after` (the whole file without a cursor, or when the
// cursor no longer fits the file); maxBytes, readToEnd and final as for JSONLTail::read. Nothing for a
// session whose kind is not read incrementally; fails when the file cannot be read.
// Thread: any; blocking, never the main thread.
[[nodiscard]] Result<std::optional<MessageTail>, ReadError>
readTail(const Agent::Session &session, const std::optional<JSONLCursor> &after, qint64 maxBytes,
         JSONLTail::ReadToEnd readToEnd, JSONLTail::Final final);

// The same for a file of a known format: the agents' tail readers share it. A read to the end (readToEnd, or
// maxBytes <= 0) reads at most the last kTailWindow bytes.
[[nodiscard]] Result<MessageTail, ReadError> readTail(const QString &path, const std::optional<JSONLCursor> &after,
                                                      qint64 maxBytes, JSONLTail::ReadToEnd readToEnd,
                                                      JSONLTail::Final final, TailLineConverter convert);

// The same on a file the caller opened (openRegularFile); path names it in errors. Reads up to the size in
// file.status, as every read does up to the size at its open, and to the end at most window bytes (0: no
// bound).
[[nodiscard]] Result<MessageTail, ReadError> readTail(const RegularFile &file, const QString &path,
                                                      const std::optional<JSONLCursor> &after, qint64 maxBytes,
                                                      JSONLTail::ReadToEnd readToEnd, JSONLTail::Final final,
                                                      TailLineConverter convert, qint64 window = kTailWindow);

// Takes the messages of one piece of a transcript; they live only for the call.
using MessagePieces = std::function<void(std::span<const ChatMessage> messages)>;

// Every message of the session's transcript, handed to pieces as each piece of about 256 KiB of lines is
// converted and never gathered: a walk over a transcript of any size in bounded memory. The whole file (no
// window), an unterminated last line included. False for a session whose kind is not read incrementally and
// when the file cannot be read. Thread: any; blocking.
[[nodiscard]] bool forEachMessagePiece(const Agent::Session &session, const MessagePieces &pieces);

// The whole transcript in one read: committed messages followed by the provisional ones, after the notice of
// a part left out. Nothing for a
// session whose kind is not read incrementally. Thread: any; blocking.
[[nodiscard]] std::optional<Agent::MessagesResult> readWholeTail(const Agent::Session &session);

} // namespace kestrune
