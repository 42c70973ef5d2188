#pragma once

#include "app/sidebar_pane.h"
#include "base/notification_center.h"
#include "loading/data_loader.h"

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// A plain list of the loader's projects and their sessions standing in for the sidebar until the real one
// takes its place: it runs the first full load, shows each of its updates, reloads every agent when the
// stores change and shows the final list of such reloads. Thread: main only.
class PlaceholderSidebar final : public SidebarPane {
    Q_OBJECT
public:
    // Starts a load that reports through the sink; returns its scan number.
    using LoadFunction = std::function<int(DataLoader::Sink)>;

    // load absent: the shared loader, every agent.
    explicit PlaceholderSidebar(LoadFunction load = {}, QWidget *parent = nullptr);
    ~PlaceholderSidebar() override;

    bool select(const SessionKey &key) override;
    void clearSelectionSilently() override;
    [[nodiscard]] std::vector<QWidget *> makeTitlebarControls(QWidget *parent) override;
    [[nodiscard]] bool hasFinishedFirstLoad() const override { return m_firstLoadFinished; }

    [[nodiscard]] const std::vector<Agent::Project> &projects() const { return m_projects; }
    // Starts a load of every agent; its final list replaces the shown one.
    void reload();

private:
    class Tree;
    void startLoad(bool first);
    void apply(std::vector<Agent::Project> projects);
    void currentChanged(QTreeWidgetItem *item);

    LoadFunction m_load;
    Tree *m_tree = nullptr;
    std::vector<Agent::Project> m_projects;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_appliedScan = 0;
    bool m_firstLoadFinished = false;
    bool m_suppressCallback = false;
    ObserverToken m_sessionsChanged;
};

} // namespace kestrune
