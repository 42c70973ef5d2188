#include "loading/sidebar_rows.h"

#include "base/background_work.h"

#include <algorithm>

namespace kestrune {

namespace {

using Agent::Project;
using Agent::Session;

// The rows of one project: those made for the very same sessions in the last list, new ones for the others.
std::vector<std::shared_ptr<SessionNode>> projectRows(const Project &project,
                                                      const std::vector<std::shared_ptr<SessionNode>> *last)
{
    const std::vector<Session> &sessions = project.sessions;
    const auto madeFor = [&project](const std::shared_ptr<SessionNode> &row, const Session &session) {
        return row->isMadeFor(session, project.path);
    };
    // Most lists of a load bring most projects back unchanged.
    if (last && last->size() == sessions.size() && std::equal(last->begin(), last->end(), sessions.begin(), madeFor))
        return *last;

    QHash<SessionKey, std::shared_ptr<SessionNode>> reusable;
    if (last) {
        reusable.reserve(qsizetype(last->size()));
        for (const auto &row : *last)
            reusable.insert(row->session.key(), row); // a later duplicate wins, as in ProjectNode::update()
    }
    std::vector<std::shared_ptr<SessionNode>> rows;
    rows.reserve(sessions.size());
    for (const Session &session : sessions) {
        const auto found = reusable.find(session.key());
        if (found != reusable.end() && madeFor(*found, session)) {
            rows.push_back(std::move(*found));
            reusable.erase(found); // one object never sits at two rows
        } else {
            rows.push_back(std::make_shared<SessionNode>(session, project.path));
        }
    }
    return rows;
}

} // namespace

std::vector<SidebarRows::Position>
SidebarRows::orderNewestFirst(std::size_t projectCount,
                              const std::function<std::span<const Agent::Session>(std::size_t project)> &sessionsOf)
{
    // Sorted by dates gathered beside the positions: tens of thousands of sessions, each read once, not at every
    // comparison.
    struct Dated {
        Date date;
        Position position;
    };
    std::vector<Dated> dated;
    for (std::size_t project = 0; project < projectCount; ++project) {
        const std::span<const Session> sessions = sessionsOf(project);
        for (std::size_t session = 0; session < sessions.size(); ++session)
            dated.push_back({sessions[session].lastModified(), {std::uint32_t(project), std::uint32_t(session)}});
    }
    std::stable_sort(dated.begin(), dated.end(), [](const Dated &left, const Dated &right) {
        return left.date > right.date;
    });
    std::vector<Position> order;
    order.reserve(dated.size());
    for (const Dated &entry : dated)
        order.push_back(entry.position);
    return order;
}

std::shared_ptr<const SidebarRows> SidebarRowMaker::make(std::span<const Project> projects)
{
    auto rows = std::make_shared<SidebarRows>();
    rows->sessions.reserve(projects.size());
    QHash<QString, std::vector<std::shared_ptr<SessionNode>>> made;
    made.reserve(qsizetype(projects.size()));
    for (const Project &project : projects) {
        if (quitRequested())
            return nullptr;
        const auto last = m_lastRows.constFind(project.path);
        rows->sessions.push_back(projectRows(project, last == m_lastRows.cend() ? nullptr : &*last));
        made.insert(project.path, rows->sessions.back()); // a later one of a path wins, as in the sidebar
    }
    rows->newestFirst = SidebarRows::orderNewestFirst(
        projects.size(), [projects](std::size_t project) { return std::span<const Session>(projects[project].sessions); });
    m_lastRows = std::move(made);
    return rows;
}

} // namespace kestrune
