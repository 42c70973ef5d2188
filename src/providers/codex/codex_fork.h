#pragma once

#include <QByteArray>

namespace kestrune::CodexRollout {

// Where the rollout's own turns begin, as a byte offset into bytes.
//
// A rollout whose first line is a "session_meta" naming a parent thread ("forked_from_id", or
// "source.subagent.thread_spawn.parent_thread_id" for a spawned sub-agent) starts by copying the parent's
// history: its "session_meta", turns, messages and token counts, stamped with the time of the copy. Its own
// turns begin with the first "turn_context" whose "turn_id" is a time-ordered id (UUID version 7) minted at
// or after the rollout's own id; the copied turns were minted before it. A fork without own turns yet ends
// at bytes.size().
//
// 0 for every other rollout, and for forks whose own id or turn ids carry no time: without them the copy
// cannot be told from the fork's own work, and the whole file counts. Thread: any (pure).
[[nodiscard]] qsizetype ownTurnsOffset(const QByteArray &bytes);

// The milliseconds since 1970 a version-7 UUID carries in its first 48 bits; -1 for any other text.
[[nodiscard]] qint64 uuidV7Milliseconds(QByteArrayView uuid);

} // namespace kestrune::CodexRollout
