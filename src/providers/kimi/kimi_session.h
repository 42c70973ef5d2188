#pragma once

#include "base/date.h"
#include "model/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Kimi CLI's session files: the index of sessions (one JSON object per line naming a session folder and its
// working folder), each session's "state.json" and its event log "agents/main/wire.jsonl", whose streamed
// assistant pieces are joined into whole messages. Thread: any (pure apart from fresh ids).
namespace KimiSession {

struct IndexEntry {
    QString sessionDir;
    QString workDir;
};

// The index lines that name both a session folder and a working folder, in index order.
[[nodiscard]] std::vector<IndexEntry> indexEntries(const QByteArray &bytes);

struct State {
    std::optional<QString> title; // "New Session" reads as none
    // "updatedAt" when present (nothing when it does not parse), else "createdAt".
    std::optional<Date> date;
};

// Nothing when the bytes are not a state object.
[[nodiscard]] std::optional<State> state(const QByteArray &bytes);

// The conversation of an event log: user messages as they are, consecutive assistant pieces (messages and
// streamed "content.part" events) joined into one trimmed assistant message that a user message or the end
// closes, dated by its first dated piece.
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);

} // namespace KimiSession
} // namespace kestrune
