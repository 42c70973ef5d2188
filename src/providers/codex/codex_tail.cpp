/*
 * Plugs the Codex message converter into the shared tail reader: readCodexTail hands
 * codexTailMessages to readTail as a callback, and the numbering starts at whatever firstIndex
 * that callback receives.
 */
#include "providers/codex/codex_tail.h"

#include "providers/codex/codex_transcript_parser.h"

namespace kestrune {

std::vector<ChatMessage> codexTailMessages(const QByteArray &lines, qint64 firstIndex)
{
    return CodexRollout::numberedMessages(lines, firstIndex);
}

Result<MessageTail, ReadError> readCodexTail(const QString &path, const std::optional<JSONLCursor> &after,
                                             qint64 maxBytes, JSONLTail::ReadToEnd readToEnd, JSONLTail::Final final)
{
    return readTail(path, after, maxBytes, readToEnd, final, &codexTailMessages);
}

} // namespace kestrune
