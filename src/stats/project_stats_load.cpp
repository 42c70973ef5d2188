#include "stats/project_stats_load.h"

#include "base/main_thread.h"
#include "stats/session_stats_cache.h"
#include "stats/stats_workers.h"

#include <QPointer>

namespace kestrune {

ProjectStatsLoad::ProjectStatsLoad(Render render, Compute compute, QObject *parent)
    : QObject(parent), m_render(std::move(render)), m_compute(std::move(compute))
{
    if (!m_compute) {
        m_compute = [](const Agent::Session &session, const Agent::Project &project) {
            return SessionStatsCache::shared().stats(session, project);
        };
    }
}

ProjectStatsLoad::~ProjectStatsLoad()
{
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
    if (m_cancelled)
        m_cancelled->store(true, std::memory_order_release);
    m_cancelled.reset();
    ++m_generation;
    m_running = false;
    m_waiting.clear();
}

void ProjectStatsLoad::start(const Agent::Project &project)
{
    cancel();
    m_summary = ProjectStatsSummary();
    const auto sessions = loadOrder(project);
    m_total = qsizetype(sessions.size());
    m_next = 0;
    m_renderedData = false;
    m_running = m_total > 0;
    m_render(m_summary, 0, m_total);
    m_sinceRender.start();
    if (!m_running) {
        emit finished();
        return;
    }

    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    const quint64 generation = m_generation;
    const QPointer<ProjectStatsLoad> self(this);
    // Reading a transcript needs the project's reader, never its list of sessions: every task shares one
    // copy without the list.
    const auto reader = std::make_shared<const Agent::Project>(project.id, project.path, project.reader);
    // Queued in load order: the workers take the newest sessions first, which are merged first.
    for (qsizetype index = 0; index < m_total; ++index) {
        StatsWorkers::shared().start([self, cancelled = m_cancelled, compute = m_compute, session = sessions[size_t(index)],
                                      reader, generation, index] {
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
}

void ProjectStatsLoad::arrived(quint64 generation, qsizetype index, std::shared_ptr<const SessionStats> stats)
{
    if (generation != m_generation || !m_running)
        return;
    m_waiting.emplace(index, std::move(stats));
    const qsizetype before = m_next;
    for (auto next = m_waiting.find(m_next); next != m_waiting.end(); next = m_waiting.find(m_next)) {
        m_summary.add(std::move(next->second));
        m_waiting.erase(next);
        ++m_next;
    }
    if (m_next == before)
        return;
    const bool last = m_next == m_total;
    if (last || !m_renderedData || m_sinceRender.elapsed() > kRenderIntervalMs) {
        m_renderedData = true;
        m_sinceRender.restart();
        m_render(m_summary, m_next, m_total);
    }
    if (last) {
        m_running = false;
        m_cancelled.reset();
        emit finished();
    }
}

} // namespace kestrune
