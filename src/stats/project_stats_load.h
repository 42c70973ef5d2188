#pragma once

#include "model/agent.h"
#include "stats/project_stats_summary.h"
#include "stats/session_transcript.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Loads a project's statistics and hands them out as they grow. The sessions are taken newest first and
// their statistics merged into the summary in that order, while the workers compute (or find in the cache)
// many sessions at once; the Claude Code session folders whose transcript is gone but whose sub-agents'
// remain join after them, once a worker has found them. A render goes out at the start, when the first session is in, at most every 0.3 s
// after that, and when the last session is in. A new start cancels the load before it: nothing of it is
// rendered any more. Thread: main only.
class ProjectStatsLoad final : public QObject {
    Q_OBJECT
public:
    // The summary so far, the sessions merged into it and the project's session count (with the orphaned
    // sub-agents' folders once found).
    using Render = std::function<void(const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total)>;
    // Computes one session's statistics on a worker; the shared cache unless a test says otherwise.
    using Compute = std::function<std::shared_ptr<const SessionStats>(const Agent::Session &, const Agent::Project &)>;

    static constexpr qint64 kRenderIntervalMs = 300;

    explicit ProjectStatsLoad(Render render, Compute compute = {}, QObject *parent = nullptr);
    ~ProjectStatsLoad() override;

    // Renders the empty summary at once (0 of the project's sessions), then loads.
    void start(const Agent::Project &project);
    void cancel();
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] const ProjectStatsSummary &summary() const { return m_summary; }

    // The project's sessions in the order they are merged: newest first, equal dates as listed.
    [[nodiscard]] static std::vector<Agent::Session> loadOrder(const Agent::Project &project);

    // What a click on a session's row can open.
    enum class RowOpens {
        Session,          // its transcript, as the sidebar would
        EarliestSubagent, // its own transcript is gone: its earliest sub-agent transcript
        Nothing,          // its own transcript is gone, and no sub-agent transcript of it opens
    };
    // For a session of the shown statistics: whether this load found its own transcript gone, and then
    // whether a sub-agent transcript opens.
    [[nodiscard]] RowOpens rowOpens(const Agent::Session &session) const;

signals:
    void finished();

private:
    void compute(const Agent::Session &session, qsizetype index);
    void discovered(quint64 generation, std::vector<OrphanedSession> orphans);
    void arrived(quint64 generation, qsizetype index, std::shared_ptr<const SessionStats> stats);
    // Merges the waiting statistics that are next in order; renders and finishes as due.
    void mergeWaiting(bool totalChanged);

    Render m_render;
    Compute m_compute;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    ProjectStatsSummary m_summary;
    std::map<qsizetype, std::shared_ptr<const SessionStats>> m_waiting; // arrived before their turn
    qsizetype m_next = 0;
    qsizetype m_total = 0;
    bool m_running = false;
    bool m_discovering = false; // the search for orphaned sub-agents has not answered yet
    bool m_renderedData = false;
    std::shared_ptr<const Agent::Project> m_reader;
    QHash<SessionKey, RowOpens> m_orphanRows; // the sessions found without their own transcript
    QElapsedTimer m_sinceRender;
};

} // namespace kestrune
