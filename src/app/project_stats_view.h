#pragma once

#include "model/agent.h"
#include "stats/project_stats_load.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrune {

class ActivityHeatmapView;
class DailyCostView;
class ElidedLabel;
class ModelShareView;
class RankedBarsView;
class SessionStatsRow;
class StatTile;
class Workspace;

// A project's usage statistics, laid over the chat when a project row is chosen: six figure tiles, the
// activity heat map, the cost per day, the model share, the skills and MCP servers used and the twelve
// costliest sessions, in a centred column that scrolls. The figures fill in while the sessions' statistics
// arrive, newest session first, under a line that counts the sessions read, until it turns into the
// project's dates and agents. Thread: main only.
class ProjectStatsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTileCount = 6;
    static constexpr int kListedSessions = 12;
    static constexpr int kMaxContentWidth = 860;

    explicit ProjectStatsView(QWidget *parent = nullptr, std::shared_ptr<Workspace> workspace = nullptr,
                              ProjectStatsLoad::Compute compute = {});
    ~ProjectStatsView() override;

    // Called with a session row's session and the shown project.
    std::function<void(const Agent::Session &, const Agent::Project &)> onOpen;
    // The same for the row of a session whose own transcript is gone, which shows its earliest sub-agent
    // transcript instead.
    std::function<void(const Agent::Session &, const Agent::Project &)> onOpenEarliestSubagent;

    static inline const QString kTranscriptGoneToolTip =
        QStringLiteral("This session's own transcript is gone, and none of its sub-agents' transcripts can be opened");
    static inline const QString kEarliestSubagentToolTip =
        QStringLiteral("This session's own transcript is gone: opens the transcript of its first sub-agent");

    // Shows the project's statistics and starts reading them; the load of the project shown before ends.
    void show(const Agent::Project &project);
    // Shows the project's folder in the file manager.
    void revealProject();
    // Nothing opens from the session's row any more: what stood in for its transcript has gone since the load.
    void setNothingOpens(const Agent::Session &session);

    [[nodiscard]] const std::optional<Agent::Project> &project() const { return m_project; }
    [[nodiscard]] bool isLoading() const { return m_load->isRunning(); }
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QString activityText() const;
    [[nodiscard]] const std::array<StatTile *, kTileCount> &tiles() const { return m_tiles; }
    [[nodiscard]] int tileColumns() const { return m_tileColumns; }
    // The rows of "Sessions by cost", placeholders included.
    [[nodiscard]] std::vector<SessionStatsRow *> sessionRows() const;
    [[nodiscard]] bool listIsFinal() const { return m_listIsFinal; }
    [[nodiscard]] RankedBarsView &skills() const { return *m_skills; }
    [[nodiscard]] RankedBarsView &mcp() const { return *m_mcp; }
    [[nodiscard]] ActivityHeatmapView &heatmap() const { return *m_heatmap; }
    [[nodiscard]] QScrollArea &scrollArea() const { return *m_scroll; }

    // Six tiles in a row from this width of the tile area on, else two rows of three.
    [[nodiscard]] static int tileColumnsForWidth(int width);

signals:
    // After each render, with the sessions merged so far.
    void rendered(qsizetype loaded, qsizetype total);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void render(const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total);
    void setTileColumns(int columns);
    void fillSessionList(const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total);
    void clearSessionList();

    std::shared_ptr<Workspace> m_workspace;
    std::unique_ptr<ProjectStatsLoad> m_load;
    std::optional<Agent::Project> m_project;

    QScrollArea *m_scroll = nullptr;
    ElidedLabel *m_title = nullptr;
    ElidedLabel *m_path = nullptr;
    ElidedLabel *m_progress = nullptr;
    QWidget *m_tileArea = nullptr;
    std::array<QHBoxLayout *, 2> m_tileRows{};
    std::array<QWidget *, 2> m_tileRowWidgets{};
    std::array<StatTile *, kTileCount> m_tiles{};
    int m_tileColumns = 0;
    QLabel *m_activity = nullptr;
    ActivityHeatmapView *m_heatmap = nullptr;
    DailyCostView *m_costChart = nullptr;
    ModelShareView *m_modelShare = nullptr;
    RankedBarsView *m_skills = nullptr;
    RankedBarsView *m_mcp = nullptr;
    QVBoxLayout *m_sessionList = nullptr;
    std::vector<SessionKey> m_rowSessions; // the session of each final row, in order
    bool m_listIsFinal = false;
};

} // namespace kestrune
