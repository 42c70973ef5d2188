#pragma once

#include "app/sidebar_pane.h"
#include "base/notification_center.h"
#include "loading/data_loader.h"
#include "loading/sidebar_data_source.h"
#include "loading/sidebar_list_feed.h"
#include "loading/sidebar_model.h"
#include "loading/sidebar_refresher.h"

#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <span>

class QLineEdit;
class QMenu;
class QToolButton;

namespace kestrune {

struct Alert;
class ModeSegmentedControl;
class SidebarTree;
class Workspace;

using SidebarMode = SidebarDataSource::Mode;

// The mode kept under "sidebarMode": 0 is projects; anything else, a missing key or a value that is not an
// integer is recents, so a fresh installation opens on the recents list.
[[nodiscard]] SidebarMode storedSidebarMode();

// The left pane of the main window: every agent's projects and sessions as a tree of projects or a list of
// recent sessions, a filter field under them, the mode control and agent filter button for the title row,
// a live-state badge on every running session, and a context menu per row. It runs the first full load at
// once, then refreshes through its refresher when the stores change, hands each new list to the search
// index, and turns a selection into onSessionSelected or onProjectSelected. Thread: main only.
class SidebarView final : public SidebarPane {
    Q_OBJECT
public:
    // Everything outside the sidebar it talks to; standard() gives the real ones.
    struct Services {
        QString home;
        // Starts the first load of every agent.
        std::function<void(DataLoader::Sink sink)> firstLoad;
        // Runs the task that makes the rows of the first load's lists; empty for their own thread.
        SidebarListFeed::Run makeRows;
        // The loader's published list, read when the first load ends.
        std::function<std::shared_ptr<const std::vector<Agent::Project>>()> publishedProjects;
        SidebarRefresher::Load refreshLoad;
        SidebarRefresher::Clock clock;
        std::function<bool()> isWatching;
        // Whether a "kestrune.sessionsChanged" sender is the shared store watcher.
        std::function<bool(const QVariant &sender)> isSharedWatcher;
        std::function<void(std::span<const Agent::Project> projects)> indexProjects;
        std::function<void(std::span<const QString> paths)> indexStoresChanged;
        std::shared_ptr<Workspace> workspace;
        // "Get Info" on a session row.
        std::function<void(QWidget *parent, const Agent::Session &, const Agent::Project &)> showInfo;
        // "Resume in Terminal" / "Show in Terminal".
        std::function<void(const Agent::Session &, const Agent::Project &)> resume;
        // Says what the desktop lacks; by default a warning over the window.
        std::function<void(const Alert &)> showAlert;

        [[nodiscard]] static Services standard();
    };

    explicit SidebarView(Services services = Services::standard(), QWidget *parent = nullptr);
    ~SidebarView() override;

    bool select(const SessionKey &key) override;
    void clearSelectionSilently() override;
    void selectProjectSilently(const QString &projectPath) override;
    [[nodiscard]] std::vector<QWidget *> makeTitlebarControls(QWidget *parent) override;
    [[nodiscard]] bool hasFinishedFirstLoad() const override { return m_firstLoadFinished; }

    [[nodiscard]] SidebarMode mode() const { return m_mode; }
    // Shows the other list, keeping the selected session when the new list shows it; stores the mode.
    void setMode(SidebarMode mode);
    // What the filter field does on every keystroke.
    void setFilterText(const QString &text);
    // The menu of the row at the viewport position in the current list; empty outside the rows.
    void fillContextMenu(QMenu &menu, const QPoint &viewportPosition);
    // Opens the agent filter popover under the button.
    void showAgentFilter();

    [[nodiscard]] SidebarTree &tree(SidebarMode mode) const;
    [[nodiscard]] SidebarTree &currentTree() const { return tree(m_mode); }
    [[nodiscard]] SidebarModel &model(SidebarMode mode) const;
    [[nodiscard]] SidebarDataSource &dataSource() { return m_dataSource; }
    [[nodiscard]] SidebarRefresher &refresher() { return *m_refresher; }
    [[nodiscard]] QLineEdit &filterField() const { return *m_filterField; }
    [[nodiscard]] QPointer<QToolButton> agentFilterButton() const { return m_agentFilterButton; }
    [[nodiscard]] QPointer<ModeSegmentedControl> modeControl() const { return m_modeControl; }
    // Whether the mode's list must be rebuilt before it is shown.
    [[nodiscard]] bool isStale(SidebarMode mode) const { return m_stale[std::size_t(mode)]; }

private:
    void startFirstLoad();
    // Shows the newest first-load list whose rows are made.
    void firstLoadStep();
    // Reports the first load's end once its last list is shown.
    void finishFirstLoadWhenShown();
    void applyResult(const std::vector<Agent::Project> &projects);
    void reloadMode(SidebarMode mode);
    void reloadKeepingSelection();
    void selectionChanged(SidebarMode mode);
    void selectedRowClicked(SidebarMode mode, const QModelIndex &index);
    using ProjectCallback = std::function<void(const Agent::Project &)>;
    using SessionCallback = std::function<void(const Agent::Session &, const Agent::Project &)>;
    // A project row to the first callback; a session row to the second, with its project (nothing when the
    // project is not found).
    void reportRow(SidebarMode mode, const QModelIndex &index, const ProjectCallback &projectCallback,
                   const SessionCallback &sessionCallback) const;
    void refreshLiveStatus();
    void agentFilterChanged();
    void sessionsChanged(const Notification &notification);
    void updateAgentFilterImage();
    // "Show in File Manager": the item, else the nearest folder above it, else an alert that says why not.
    void showInFileManager(const QString &path);
    // The first row of the mode's list, top to bottom through expanded projects, whose item matches.
    [[nodiscard]] QModelIndex findSession(SidebarMode mode, const SessionKey &key) const;
    [[nodiscard]] QModelIndex findProject(SidebarMode mode, const QString &path) const;
    [[nodiscard]] QModelIndex selectedIndex(SidebarMode mode) const;
    void selectRow(SidebarMode mode, const QModelIndex &index, bool scroll);
    [[nodiscard]] const Agent::Project *projectOf(const SessionNode &node) const { return m_dataSource.project(node); }

    Services m_services;
    SidebarMode m_mode;
    SidebarDataSource m_dataSource;
    std::unique_ptr<SidebarModel> m_projectsModel;
    std::unique_ptr<SidebarModel> m_recentsModel;
    SidebarTree *m_projectsTree = nullptr;
    SidebarTree *m_recentsTree = nullptr;
    QLineEdit *m_filterField = nullptr;
    std::unique_ptr<SidebarRefresher> m_refresher;
    std::array<bool, 2> m_stale{true, true}; // by mode
    std::shared_ptr<SidebarListFeed> m_firstLoadLists;
    bool m_firstLoadEnded = false; // the loader's stream has ended
    bool m_suppressSelectionCallback = false;
    bool m_firstLoadFinished = false;
    bool m_firstRowPainted = false;
    QPointer<ModeSegmentedControl> m_modeControl;
    QPointer<QToolButton> m_agentFilterButton;
    std::vector<ObserverToken> m_observers;
};

} // namespace kestrune
