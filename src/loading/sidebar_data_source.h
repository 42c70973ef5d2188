#pragma once

#include "loading/sidebar_rows.h"
#include "model/agent.h"
#include "model/sidebar_node.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// The sidebar's model, without any view: the tree of projects with their sessions and the flat list of all
// sessions newest first, each complete and filtered by the agent filter and the filter text; the projects
// the user collapsed; child counts for the views. Nodes are reused by project path across loads, so a view
// that holds them as items keeps its rows, selection and expansion. Thread: main only.
class SidebarDataSource final {
public:
    enum class Mode { Projects, Recents };

    // home: shortened to "~" in the projects' display paths.
    explicit SidebarDataSource(QString home);

    // Takes a new project list from the loader; true when anything the sidebar shows changed. The flat
    // list is rebuilt only then. With the list's rows made (off the main thread), a session row shown before is
    // kept when it shows the same, and otherwise the row made is taken: no row is made here, and the flat list
    // comes in the order made with them. Without, the rows of new sessions are made here. replaced, when given,
    // receives the project values the list replaces, for the caller to free elsewhere: tens of thousands of
    // sessions for each list of a first load.
    bool setProjects(std::vector<Agent::Project> projects, const SidebarRows *rows = nullptr,
                     std::vector<Agent::Project> *replaced = nullptr);

    // Rebuilds the mode's filtered list, hiding the kinds the shared agent filter hides, then runs
    // updateView, during which collapse and expand reports are ignored (they come from the reload).
    void reload(Mode mode, const std::function<void()> &updateView = {});
    void reload(Mode mode, const QSet<Agent::ProviderType> &hidden, const std::function<void()> &updateView = {});

    // Top level (project null): the mode's filtered rows; a project: its visible sessions. Sessions have none.
    [[nodiscard]] qsizetype numberOfChildren(const ProjectNode *project, Mode mode) const;
    // Only projects expand, and only in the projects mode.
    [[nodiscard]] static bool isExpandable(const ProjectNode *project, Mode mode)
    {
        return project && mode == Mode::Projects;
    }
    // Whether the tree shows the project expanded after a reload: unless the user collapsed it.
    [[nodiscard]] bool shouldExpand(const ProjectNode &project) const
    {
        return !m_userCollapsedPaths.contains(project.project.path);
    }
    // The view's collapse and expand reports.
    void projectCollapsed(const ProjectNode &project);
    void projectExpanded(const ProjectNode &project);

    // The project a session row belongs to, searched in the unfiltered list: by project id, else by path.
    [[nodiscard]] const Agent::Project *project(const SessionNode &session) const;
    // Sessions per agent kind, ignoring both filters; kinds without sessions are absent.
    [[nodiscard]] QHash<Agent::ProviderType, int> sessionCounts() const;

    // Lower-cased by the caller; matches project folder names, not message text.
    void setFilterText(QString text) { m_filterText = std::move(text); }
    [[nodiscard]] const QString &filterText() const { return m_filterText; }

    [[nodiscard]] const std::vector<std::shared_ptr<ProjectNode>> &allProjectNodes() const { return m_allProjectNodes; }
    [[nodiscard]] const std::vector<std::shared_ptr<ProjectNode>> &projectNodes() const { return m_projectNodes; }
    [[nodiscard]] const std::vector<std::shared_ptr<SessionNode>> &allFlatSessions() const { return m_allFlatSessions; }
    [[nodiscard]] const std::vector<std::shared_ptr<SessionNode>> &flatSessions() const { return m_flatSessions; }
    [[nodiscard]] const QSet<QString> &userCollapsedPaths() const { return m_userCollapsedPaths; }
    [[nodiscard]] bool isReloading() const { return m_isReloading; }

private:
    // The node narrowed to what the filters let through (its visibleChildren set), or null when hidden.
    [[nodiscard]] ProjectNode *visibleNode(ProjectNode &node, const QSet<Agent::ProviderType> &hidden) const;

    QString m_home;
    std::vector<std::shared_ptr<ProjectNode>> m_allProjectNodes;
    QHash<QString, std::shared_ptr<ProjectNode>> m_nodesByPath; // of m_allProjectNodes; a later one of a path wins
    std::vector<std::shared_ptr<ProjectNode>> m_projectNodes;
    std::vector<std::shared_ptr<SessionNode>> m_allFlatSessions;
    std::vector<std::shared_ptr<SessionNode>> m_flatSessions;
    QString m_filterText;
    QSet<QString> m_userCollapsedPaths;
    bool m_isReloading = false;
};

} // namespace kestrune
