/*
 * Computes a project's session statistics on worker threads and merges them on the main thread in
 * a fixed order. start() gives each session an index and queues a task for it; the task posts its
 * result to arrived(), which parks it in m_waiting until mergeWaiting() reaches that index. A
 * separate task looks for orphaned sub-agent sessions, and discovered() appends them behind the
 * listed ones. Each task carries the generation and the cancel flag of the start() that queued it,
 * so results of a superseded load are dropped.
 */
#include "stats/project_stats_load.h"

#include "base/main_thread.h"
#include "stats/session_stats_cache.h"
#include "stats/session_transcript.h"
#include "stats/stats_workers.h"

#include <QPointer>

namespace kestrune {

ProjectStatsLoad::ProjectStatsLoad(Render render, Compute compute, QObject *parent)
    : QObject(parent), m_render(std::move(render)), m_compute(std::move(compute))
{
    // Calling an empty std::function throws, so the shared cache stands in when no function is
    // given.
    if (!m_compute) {
        m_compute = [](const Agent::Session &session, const Agent::Project &project) {
            return SessionStatsCache::shared().stats(session, project);
        };
    }
}

ProjectStatsLoad::~ProjectStatsLoad()
{
    // Tasks hold their own copies and a weak pointer to this object, so raising the flag is enough
    // and no worker is waited for.
    cancel();
}

std::vector<Agent::Session> ProjectStatsLoad::loadOrder(const Agent::Project &project)
{
    std::vector<Agent::Session> sessions = project.sessions;
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

void ProjectStatsLoad::cancel()
{
    // Null before the first start() and again once a load has finished.
    if (m_cancelled)
        m_cancelled->store(true, std::memory_order_release);
    m_cancelled.reset();
    // The flag stops only tasks that have not begun computing; a result already on its way is
    // turned away by its old generation.
    ++m_generation;
    m_running = false;
    m_waiting.clear();
}

ProjectStatsLoad::RowOpens ProjectStatsLoad::rowOpens(const Agent::Session &session) const
{
    return m_orphanRows.value(session.key(), RowOpens::Session);
}

void ProjectStatsLoad::start(const Agent::Project &project)
{
    // Must come first: indexes restart at 0, so a leftover result of the previous load would
    // otherwise be merged as one of this load's sessions.
    cancel();
    m_summary = ProjectStatsSummary();
    m_orphanRows.clear();
    const auto sessions = loadOrder(project);
    m_total = qsizetype(sessions.size());
    m_next = 0;
    m_renderedData = false;
    // Claude Code folders may hold sub-agent transcripts whose session's transcript is gone: they are looked
    // for on a worker and join the load after the listed sessions.
    const std::vector<QString> folders = claudeProjectFolders(project);
    m_discovering = !folders.empty();
    m_running = m_total > 0 || m_discovering;
    m_render(m_summary, 0, m_total);
    m_sinceRender.start();
    // With no session and no folder to search, finished() is emitted before start() returns.
    if (!m_running) {
        emit finished();
        return;
    }

    // A new flag per load: tasks of the cancelled one keep theirs, which stays raised.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    // Reading a transcript needs the project's reader, never its list of sessions: every task shares one
    // copy without the list.
    m_reader = std::make_shared<const Agent::Project>(project.id, project.path, project.reader);
    // Queued in load order: the workers take the newest sessions first, which are merged first.
    for (qsizetype index = 0; index < m_total; ++index)
        compute(sessions[size_t(index)], index);
    if (!m_discovering)
        return;
    const QPointer<ProjectStatsLoad> self(this);
    StatsWorkers::shared().start([self, cancelled = m_cancelled, folders, projectId = project.id, generation = m_generation] {
        if (cancelled->load(std::memory_order_acquire))
            return;
        auto orphans = orphanedSubagentSessions(folders, projectId);
        runOnMainThread([self, generation, orphans = std::move(orphans)]() mutable {
            if (self)
                self->discovered(generation, std::move(orphans));
        });
    });
}

void ProjectStatsLoad::compute(const Agent::Session &session, qsizetype index)
{
    const QPointer<ProjectStatsLoad> self(this);
    StatsWorkers::shared().start([self, cancelled = m_cancelled, compute = m_compute, session, reader = m_reader,
                                  generation = m_generation, index] {
        if (cancelled->load(std::memory_order_acquire))
            return;
        auto stats = compute(session, *reader);
        // The weak pointer crosses threads and is looked at on the main thread only.
        runOnMainThread([self, generation, index, stats = std::move(stats)]() mutable {
            if (self)
                self->arrived(generation, index, std::move(stats));
        });
    });
}

void ProjectStatsLoad::discovered(quint64 generation, std::vector<OrphanedSession> orphans)
{
    if (generation != m_generation || !m_running)
        return;
    // Cleared before mergeWaiting(), which does not end the load while it is set.
    m_discovering = false;
    for (const OrphanedSession &orphan : orphans) {
        m_orphanRows.insert(orphan.session.key(), orphan.earliestSubagent ? RowOpens::EarliestSubagent : RowOpens::Nothing);
        // With 3 listed sessions the first orphan gets index 3 and the total becomes 4.
        compute(orphan.session, m_total++);
    }
    // Nothing more to wait for when every session was in before the search ended.
    mergeWaiting(!orphans.empty());
}

void ProjectStatsLoad::arrived(quint64 generation, qsizetype index, std::shared_ptr<const SessionStats> stats)
{
    if (generation != m_generation || !m_running)
        return;
    m_waiting.emplace(index, std::move(stats));
    mergeWaiting(false);
}

void ProjectStatsLoad::mergeWaiting(bool totalChanged)
{
    const qsizetype before = m_next;
    // Stops at the first gap: with 1 and 2 waiting and m_next at 0, nothing is merged until 0
    // arrives, then all three are and m_next is 3.
    for (auto next = m_waiting.find(m_next); next != m_waiting.end(); next = m_waiting.find(m_next)) {
        m_summary.add(std::move(next->second));
        m_waiting.erase(next);
        ++m_next;
    }
    const bool last = m_next == m_total && !m_discovering;
    if (m_next == before && !last && !totalChanged)
        return;
    // A merge inside the interval is not rendered by itself; the next render that is due includes
    // it, and the last merge always renders. m_renderedData stays false until something is merged,
    // so the first session does not wait for the interval.
    if (last || !m_renderedData || totalChanged || m_sinceRender.elapsed() > kRenderIntervalMs) {
        m_renderedData = m_renderedData || m_next > 0;
        m_sinceRender.restart();
        m_render(m_summary, m_next, m_total);
    }
    if (last) {
        // The state is settled before the signal, so a slot may call start() without its new load
        // being overwritten here.
        m_running = false;
        m_cancelled.reset();
        m_reader.reset();
        emit finished();
    }
}

} // namespace kestrune
