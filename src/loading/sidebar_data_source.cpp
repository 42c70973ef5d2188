#include "loading/sidebar_data_source.h"

#include "model/agent_filter.h"

#include <algorithm>

namespace kestrune {

SidebarDataSource::SidebarDataSource(QString home) : m_home(std::move(home)) {}

bool SidebarDataSource::setProjects(std::vector<Agent::Project> projects)
{
    bool changed = projects.size() != m_allProjectNodes.size();
    std::vector<std::shared_ptr<ProjectNode>> nodes;
    nodes.reserve(projects.size());
    for (size_t index = 0; index < projects.size(); ++index) {
        Agent::Project &project = projects[index];
        std::shared_ptr<ProjectNode> node = m_nodesByPath.value(project.path);
        const auto madeAhead = m_madeAhead.constFind(project.path);
        const SessionNodesMadeAhead made =
            madeAhead == m_madeAhead.cend() ? SessionNodesMadeAhead() : SessionNodesMadeAhead(*madeAhead);
        if (node) {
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
    m_madeAhead.clear();
    m_keptRows.clear(); // they may be gone
    m_keptRowsOf.reset();
    m_nodesByPath.clear();
    m_nodesByPath.reserve(qsizetype(m_allProjectNodes.size()));
    for (const auto &node : m_allProjectNodes)
        m_nodesByPath.insert(node->project.path, node);

    if (changed) {
        // Sorted by dates gathered next to the rows: tens of thousands of rows, each read once, not at every
        // comparison.
        struct Dated {
            Date date;
            const std::shared_ptr<SessionNode> *node;
        };
        std::vector<Dated> dated;
        for (const auto &node : m_allProjectNodes) {
            for (const auto &child : node->children)
                dated.push_back({child->session.lastModified(), &child});
        }
        std::stable_sort(dated.begin(), dated.end(), [](const Dated &left, const Dated &right) {
            return left.date > right.date;
        });
        std::vector<std::shared_ptr<SessionNode>> flat;
        flat.reserve(dated.size());
        for (const Dated &entry : dated)
            flat.push_back(*entry.node);
        m_allFlatSessions = std::move(flat);
    }
    return changed;
}

namespace {

// Puts the rows made ahead for a project at the positions of their sessions in its list as it is now (one that
// grew moves them), dropping those of sessions it no longer holds.
void alignRows(std::vector<std::shared_ptr<SessionNode>> &rows, const Agent::Project &project)
{
    const std::vector<Agent::Session> &sessions = project.sessions;
    const bool aligned = rows.size() == sessions.size()
        && std::equal(rows.begin(), rows.end(), sessions.begin(),
                      [](const std::shared_ptr<SessionNode> &row, const Agent::Session &session) {
                          return !row || row->session.key() == session.key();
                      });
    if (aligned)
        return;
    QHash<SessionKey, std::shared_ptr<SessionNode>> byKey;
    for (auto &row : rows) {
        if (row)
            byKey.insert(row->session.key(), std::move(row));
    }
    rows.assign(sessions.size(), nullptr);
    for (std::size_t index = 0; index < sessions.size() && !byKey.isEmpty(); ++index)
        rows[index] = byKey.take(sessions[index].key());
}

} // namespace

SidebarDataSource::Progress SidebarDataSource::prepareRows(std::span<const Agent::Project> projects, Progress from,
                                                           const std::function<bool()> &timeIsUp)
{
    Progress at = from;
    std::vector<std::shared_ptr<SessionNode>> *rows = nullptr;
    // A project is looked at as a whole when the walk comes to it, and again when a call goes on with it after
    // setProjects() changed the rows it keeps.
    const auto lookAt = [&] {
        const Agent::Project &project = projects[std::size_t(at.project)];
        const ProjectNode *node = m_nodesByPath.value(project.path).get();
        if (node && node->showsSameSessions(project)) {
            rows = nullptr;
            at.session = qsizetype(project.sessions.size()); // it keeps every row
            return;
        }
        rows = &m_madeAhead[project.path];
        if (at.session > 0 && m_keptRowsOf == project.path)
            return;
        alignRows(*rows, project);
        m_keptRows.clear();
        m_keptRowsOf = project.path;
        if (node) {
            for (const auto &child : node->children)
                m_keptRows.insert(child->session.key(), child.get()); // as update() finds them: a later one wins
        }
    };
    if (!isDone(projects, at))
        lookAt();
    while (!isDone(projects, at)) {
        const Agent::Project &project = projects[std::size_t(at.project)];
        if (at.session >= qsizetype(project.sessions.size())) {
            ++at.project;
            at.session = 0;
            if (!isDone(projects, at))
                lookAt();
        } else {
            const Agent::Session &session = project.sessions[std::size_t(at.session)];
            std::shared_ptr<SessionNode> &row = (*rows)[std::size_t(at.session)];
            if (!row || !row->isMadeFor(session, project.path)) {
                const SessionNode *kept = m_keptRows.value(session.key());
                row = kept && kept->showsAlike(session) ? nullptr : std::make_shared<SessionNode>(session, project.path);
            }
            ++at.session;
        }
        if (timeIsUp())
            break;
    }
    return at;
}

qsizetype SidebarDataSource::rowsMadeAhead() const
{
    qsizetype count = 0;
    for (const auto &rows : m_madeAhead)
        count += std::count_if(rows.begin(), rows.end(), [](const auto &row) { return row != nullptr; });
    return count;
}

void SidebarDataSource::reload(Mode mode, const std::function<void()> &updateView)
{
    reload(mode, AgentFilter::shared().disabled(), updateView);
}

void SidebarDataSource::reload(Mode mode, const QSet<Agent::ProviderType> &hidden,
                               const std::function<void()> &updateView)
{
    m_isReloading = true;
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
    for (const auto &node : m_allFlatSessions)
        ++counts[node->session.providerType()];
    return counts;
}

} // namespace kestrune
