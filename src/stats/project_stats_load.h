#pragma once

#include "model/agent.h"
#include "stats/project_stats_summary.h"

#include <QElapsedTimer>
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
// many sessions at once. A render goes out at the start, when the first session is in, at most every 0.3 s
// after that, and when the last session is in. A new start cancels the load before it: nothing of it is
// rendered any more. Thread: main only.
class ProjectStatsLoad final : public QObject {
    Q_OBJECT
public:
    // The summary so far, the sessions merged into it and the project's session count.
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

signals:
    void finished();

private:
    void arrived(quint64 generation, qsizetype index, std::shared_ptr<const SessionStats> stats);

    Render m_render;
    Compute m_compute;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    ProjectStatsSummary m_summary;
    std::map<qsizetype, std::shared_ptr<const SessionStats>> m_waiting; // arrived before their turn
    qsizetype m_next = 0;
    qsizetype m_total = 0;
    bool m_running = false;
    bool m_renderedData = false;
    QElapsedTimer m_sinceRender;
};

} // namespace kestrune
