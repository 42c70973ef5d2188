/*
 * Merges each loaded project list into nodes that live across loads, and narrows them to what the
 * sidebar shows. setProjects() reuses or makes the nodes and rebuilds the full lists; reload()
 * then filters the list of one mode by agent kind and text, and numberOfChildren() answers from
 * the filtered lists. Those keep their old nodes until reload() runs, so a change reported by
 * setProjects() or a new filter text shows only after a reload of the mode on view. The full and
 * filtered lists share nodes by pointer, while collapsed projects are remembered by path, apart
 * from the nodes.
 */
#include "loading/sidebar_data_source.h"

#include "model/agent_filter.h"

#include <algorithm>

namespace kestrune {

SidebarDataSource::SidebarDataSource(QString home) : m_home(std::move(home)) {}

bool SidebarDataSource::setProjects(std::vector<Agent::Project> projects, const SidebarRows *rows,
                                    std::vector<Agent::Project> *replaced)
{
    Q_ASSERT(!rows || rows->sessions.size() == projects.size());
    // While this stays false both lists have the same length, which keeps m_allProjectNodes[index]
    // below in range when a known node is checked for a changed place.
    bool changed = projects.size() != m_allProjectNodes.size();
    std::vector<std::shared_ptr<ProjectNode>> nodes;
    nodes.reserve(projects.size());
    for (size_t index = 0; index < projects.size(); ++index) {
        Agent::Project &project = projects[index];
        std::shared_ptr<ProjectNode> node = m_nodesByPath.value(project.path);
        const SessionNodesMadeAhead made = rows ? SessionNodesMadeAhead(rows->sessions[index]) : SessionNodesMadeAhead();
        if (node) {
            if (replaced)
                replaced->push_back(std::move(node->project)); // update() reads only the new one
            // Always updated, even once a change is known: the node must hold the new project.
            if (node->update(std::move(project), made))
                changed = true;
            else if (!changed)
                changed = m_allProjectNodes[index] != node;
        } else {
            node = std::make_shared<ProjectNode>(std::move(project), m_home, made);
            changed = true;
        }
        nodes.push_back(std::move(node));
    }
    m_allProjectNodes = std::move(nodes);
    // Rebuilt only after the loop, whose lookups need the nodes of the previous list. Two new
    // projects with one path therefore get two nodes at first, and share the later one on the next
    // load.
    m_nodesByPath.clear();
    m_nodesByPath.reserve(qsizetype(m_allProjectNodes.size()));
    for (const auto &node : m_allProjectNodes)
        m_nodesByPath.insert(node->project.path, node);

    if (changed) {
        // A row kept in place of the one made shows the same date: the order made with the rows holds, unless a
        // list that names a path twice left one node at both places.
        const bool rowsFit = rows
            && std::equal(m_allProjectNodes.begin(), m_allProjectNodes.end(), rows->sessions.begin(),
                          [](const std::shared_ptr<ProjectNode> &node, const auto &made) {
                              // Positions index into children, so the counts must agree. A path
                              // listed with 3 sessions and then with 5 leaves a node of 5 at both
                              // places; 5 differs from 3, and the order is worked out anew.
                              return node->children.size() == made.size();
                          });
        const std::vector<SidebarRows::Position> order = rowsFit ? std::vector<SidebarRows::Position>()
            : SidebarRows::orderNewestFirst(m_allProjectNodes.size(), [this](std::size_t project) {
                  return std::span<const Agent::Session>(m_allProjectNodes[project]->project.sessions);
              });
        const std::vector<SidebarRows::Position> &newestFirst = rowsFit ? rows->newestFirst : order;
        std::vector<std::shared_ptr<SessionNode>> flat;
        flat.reserve(newestFirst.size());
        for (const SidebarRows::Position &position : newestFirst)
            flat.push_back(m_allProjectNodes[position.project]->children[position.session]);
        m_allFlatSessions = std::move(flat);
    }
    return changed;
}

void SidebarDataSource::reload(Mode mode, const std::function<void()> &updateView)
{
    reload(mode, AgentFilter::shared().disabled(), updateView);
}

void SidebarDataSource::reload(Mode mode, const QSet<Agent::ProviderType> &hidden,
                               const std::function<void()> &updateView)
{
    m_isReloading = true;
    // Only this mode's list is rebuilt; the other keeps its rows, and its filter state, until it
    // is reloaded itself.
    if (mode == Mode::Recents) {
        m_flatSessions.clear();
        for (const auto &node : m_allFlatSessions) {
            if (hidden.contains(node->session.providerType()))
                continue;
            if (!m_filterText.isEmpty() && !node->searchIndex.contains(m_filterText))
                continue;
            m_flatSessions.push_back(node);
        }
    } else {
        m_projectNodes.clear();
        for (const auto &node : m_allProjectNodes) {
            if (visibleNode(*node, hidden))
                m_projectNodes.push_back(node);
        }
    }
    if (updateView)
        updateView();
    m_isReloading = false;
}

ProjectNode *SidebarDataSource::visibleNode(ProjectNode &node, const QSet<Agent::ProviderType> &hidden) const
{
    // Agent kinds are sifted out before the text is tried, so a project can stay listed only
    // through sessions that pass both. With 4 sessions, 3 of them of hidden kinds, and a project
    // name that does not match, the one left decides.
    std::vector<std::shared_ptr<SessionNode>> visible;
    for (const auto &child : node.children) {
        if (!hidden.contains(child->session.providerType()))
            visible.push_back(child);
    }
    // A matching project shows all its sessions; otherwise only the sessions whose folder name matches.
    if (!m_filterText.isEmpty() && !node.searchIndex.contains(m_filterText)) {
        std::erase_if(visible, [this](const auto &child) { return !child->searchIndex.contains(m_filterText); });
        if (visible.empty())
            return nullptr;
    }
    // A project without sessions stays listed; one whose sessions are all of hidden agents does not.
    if (visible.empty() && !node.children.empty())
        return nullptr;
    // Set only on a node that is shown; a hidden one keeps the children of an earlier reload and
    // stays out of m_projectNodes.
    node.visibleChildren = std::move(visible);
    return &node;
}

qsizetype SidebarDataSource::numberOfChildren(const ProjectNode *project, Mode mode) const
{
    if (project)
        return qsizetype(project->visibleChildren.size());
    return qsizetype(mode == Mode::Recents ? m_flatSessions.size() : m_projectNodes.size());
}

void SidebarDataSource::projectCollapsed(const ProjectNode &project)
{
    // The path stays in the set when its project leaves the list, so a project that comes back is
    // still collapsed.
    if (!m_isReloading)
        m_userCollapsedPaths.insert(project.project.path);
}

void SidebarDataSource::projectExpanded(const ProjectNode &project)
{
    if (!m_isReloading)
        m_userCollapsedPaths.remove(project.project.path);
}

const Agent::Project *SidebarDataSource::project(const SessionNode &session) const
{
    // The ids of all projects are tried before any path, so an id match further down wins over a
    // path match near the top.
    for (const auto &node : m_allProjectNodes) {
        if (node->project.id == session.session.projectId())
            return &node->project;
    }
    for (const auto &node : m_allProjectNodes) {
        if (node->project.path == session.projectPath)
            return &node->project;
    }
    return nullptr;
}

QHash<Agent::ProviderType, int> SidebarDataSource::sessionCounts() const
{
    QHash<Agent::ProviderType, int> counts;
    // Counts start at 0 when a kind is first met, and come from the full list, so hiding a kind
    // does not change its number.
    for (const auto &node : m_allFlatSessions)
        ++counts[node->session.providerType()];
    return counts;
}

} // namespace kestrune
