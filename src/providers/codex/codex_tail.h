#pragma once

#include "base/result.h"
#include "model/chat_message.h"
#include "model/read_error.h"
#include "providers/transcript_tail.h"
#include "store/jsonl_cursor.h"
#include "store/jsonl_tail.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// The Codex converter of the transcript tail: the messages of whole rollout lines numbered "openai#<n>"
// from firstIndex, so that reads in steps give the same ids as one whole read. Thread: any.
[[nodiscard]] std::vector<ChatMessage> codexTailMessages(const QByteArray &lines, qint64 firstIndex);

// The messages appended to a Codex rollout since `after`, as readTail gives them for a Codex session.
// Thread: any; blocking, never the main thread.
[[nodiscard]] Result<MessageTail, ReadError> readCodexTail(const QString &path, const std::optional<JSONLCursor> &after,
                                                           qint64 maxBytes, JSONLTail::ReadToEnd readToEnd,
                                                           JSONLTail::Final final);

} // namespace kestrune
