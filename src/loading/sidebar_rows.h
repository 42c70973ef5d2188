#pragma once

#include "model/agent.h"
#include "model/sidebar_node.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kestrune {

// The session rows of one project list, made before the list reaches the main thread: a row for every session,
// its preview text, project name and filter key made, and where each session stands in the list of all sessions
// newest first. SidebarDataSource::setProjects() only takes them: a list of tens of thousands of sessions then
// costs the main thread no text work. Immutable once made; shared with the main thread.
struct SidebarRows {
    // A session of the list: its project's position in the list and its own in the project's sessions.
    struct Position {
        std::uint32_t project = 0;
        std::uint32_t session = 0;
        bool operator==(const Position &) const = default;
    };

    // By project, position by position with the project's sessions.
    std::vector<std::vector<std::shared_ptr<SessionNode>>> sessions;
    // Every session of the list.
    std::vector<Position> newestFirst;

    // The sessions of projectCount projects newest first, equal dates in list order; sessionsOf(project) gives
    // each project's.
    [[nodiscard]] static std::vector<Position>
    orderNewestFirst(std::size_t projectCount,
                     const std::function<std::span<const Agent::Session>(std::size_t project)> &sessionsOf);
};

// Makes the rows of each list of a stream, keeping the rows of the list before for every session that comes again
// just as it was: a list that grows costs only its new sessions, and a row shown stays the same object.
// Thread: any, one call at a time.
class SidebarRowMaker final {
public:
    // Null once the quit has begun: making stops between projects.
    [[nodiscard]] std::shared_ptr<const SidebarRows> make(std::span<const Agent::Project> projects);

private:
    QHash<QString, std::vector<std::shared_ptr<SessionNode>>> m_lastRows; // of the last list, by project path
};

} // namespace kestrune
