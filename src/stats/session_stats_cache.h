#pragma once

#include "base/guarded.h"
#include "stats/session_stats.h"

#include <QHash>

#include <memory>

namespace kestrune {

// The process-wide store of each session's statistics, kept while the session and its sub-agent transcripts
// are unchanged, so that reopening a project's statistics reads no transcript again. Entries are replaced,
// never removed. Thread: any (internally locked; the lock is never held while a transcript is read).
class SessionStatsCache final {
public:
    // What a session's statistics depend on: its date, and for Claude Code its sub-agent transcripts.
    struct Stamp {
        Date modified;
        Date subagentsModified;
        qsizetype subagents = 0;

        bool operator==(const Stamp &) const = default;
    };

    [[nodiscard]] static SessionStatsCache &shared();

    // The stored statistics when the session's stamp is the one they were computed at. Looks at the
    // sub-agent folder of a Claude Code session: blocking, but cheap.
    [[nodiscard]] std::shared_ptr<const SessionStats> cached(const Agent::Session &session) const;
    // The stored statistics, else computed now and stored. Never fails: an unreadable transcript gives
    // empty statistics. Blocking; never the main thread.
    [[nodiscard]] std::shared_ptr<const SessionStats> stats(const Agent::Session &session, const Agent::Project &project);

    [[nodiscard]] static Stamp stamp(const Agent::Session &session);
    // The walk over the session's transcript, without the cache.
    [[nodiscard]] static SessionStats compute(const Agent::Session &session, const Agent::Project &project);

private:
    struct Entry {
        Stamp stamp;
        std::shared_ptr<const SessionStats> stats;
    };

    [[nodiscard]] std::shared_ptr<const SessionStats> lookup(const SessionKey &key, const Stamp &stamp) const;

    Guarded<QHash<SessionKey, Entry>> m_entries;
};

} // namespace kestrune
