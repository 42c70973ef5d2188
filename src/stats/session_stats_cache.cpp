#include "stats/session_stats_cache.h"

#include "providers/transcript_tail.h"
#include "stats/session_transcript.h"
#include "store/folder_listing.h"

#include <QFileInfo>

namespace kestrune {

SessionStatsCache &SessionStatsCache::shared()
{
    static SessionStatsCache cache;
    return cache;
}

SessionStatsCache::Stamp SessionStatsCache::stamp(const Agent::Session &session)
{
    Stamp result{session.lastModified(), Date(), 0};
    // A sub-agent can run on while its parent's transcript stays as it was.
    for (const QString &path : subagentTranscriptPaths(session)) {
        result.subagents += 1;
        result.subagentsModified = std::max(result.subagentsModified, modificationDate(path).value_or(Date()));
    }
    return result;
}

namespace {

// A piece of a transcript read at a time: the walk holds one piece's messages, never a whole transcript.
constexpr qint64 kPieceBytes = qint64(1) << 20;

// Hands the messages of a transcript that is read incrementally to use, piece by piece in order; begin is
// called once before the first piece, and not at all when the file cannot be read.
template<typename Begin, typename Use>
void streamTranscript(const Agent::Session &session, Begin &&begin, Use &&use)
{
    std::optional<JSONLCursor> cursor;
    for (bool first = true;; first = false) {
        auto read = readTail(session, cursor, kPieceBytes, JSONLTail::ReadToEnd::No, JSONLTail::Final::Yes);
        if (!read || !read->has_value())
            return;
        MessageTail &piece = **read;
        // Rewritten while it was read: what was counted stands, the rest is left for the next change.
        if (piece.reset && !first)
            return;
        if (first)
            begin();
        use(std::span<const ChatMessage>(piece.committed));
        if (!piece.hasMore || !piece.cursor) {
            use(std::span<const ChatMessage>(piece.provisional));
            return;
        }
        cursor = std::move(piece.cursor);
    }
}

} // namespace

SessionStats SessionStatsCache::compute(const Agent::Session &session, const Agent::Project &project)
{
    SessionStatsWalk walk(session);
    const auto add = [&](std::span<const ChatMessage> messages) { walk.addMessages(messages); };
    if (session.providerType() == Agent::ProviderType::Claude) {
        streamTranscript(session, [] {}, add);
        for (const QString &path : subagentTranscriptPaths(session)) {
            const Agent::Session subagent(std::nullopt, QFileInfo(path).completeBaseName(), path, session.projectId(),
                                          session.lastModified(), Agent::ProviderType::Claude);
            streamTranscript(subagent, [&] { walk.beginSubagent(); }, add);
        }
    } else {
        auto transcript = SessionTranscript::read(session, project);
        if (transcript.records)
            walk.setRecords(std::move(*transcript.records));
        walk.addMessages(transcript.messages);
    }
    return std::move(walk).finish();
}

std::shared_ptr<const SessionStats> SessionStatsCache::lookup(const SessionKey &key, const Stamp &stamp) const
{
    return m_entries.withLock([&](const QHash<SessionKey, Entry> &entries) -> std::shared_ptr<const SessionStats> {
        const auto found = entries.constFind(key);
        if (found == entries.cend() || !(found->stamp == stamp))
            return nullptr;
        return found->stats;
    });
}

std::shared_ptr<const SessionStats> SessionStatsCache::cached(const Agent::Session &session) const
{
    return lookup(session.key(), stamp(session));
}

std::shared_ptr<const SessionStats> SessionStatsCache::stats(const Agent::Session &session, const Agent::Project &project)
{
    // Stamped before reading: a change while the transcript is read makes the next lookup miss.
    const Stamp current = stamp(session);
    if (auto found = lookup(session.key(), current))
        return found;
    auto computed = std::make_shared<const SessionStats>(compute(session, project));
    // Two requests for one session may both compute; the later store wins.
    m_entries.withLock([&](QHash<SessionKey, Entry> &entries) { entries.insert(session.key(), Entry{current, computed}); });
    return computed;
}

} // namespace kestrune
