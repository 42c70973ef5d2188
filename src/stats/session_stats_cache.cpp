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

SessionStats SessionStatsCache::compute(const Agent::Session &session, const Agent::Project &project)
{
    SessionStatsWalk walk(session);
    const auto add = [&](std::span<const ChatMessage> messages) { walk.addMessages(messages); };
    // Claude Code transcripts, often the largest, are walked piece by piece: none is held whole.
    if (session.providerType() == Agent::ProviderType::Claude) {
        (void)forEachMessagePiece(session, add);
        for (const QString &path : subagentTranscriptPaths(session)) {
            const Agent::Session subagent(std::nullopt, QFileInfo(path).completeBaseName(), path, session.projectId(),
                                          session.lastModified(), Agent::ProviderType::Claude);
            walk.beginSubagent();
            (void)forEachMessagePiece(subagent, add);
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
