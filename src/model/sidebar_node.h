#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// One session row of the sidebar. The tree view holds on to these objects, so a refresh that brings the
// same session again keeps its node. Thread: any; never changed once made, so a row made off the main thread
// (SidebarRowMaker) is shared with it.
struct SessionNode {
    SessionNode(Agent::Session session, QString projectPath);
    SessionNode(const SessionNode &) = delete;
    SessionNode &operator=(const SessionNode &) = delete;

    // Whether a row made for other would show what this one shows: the same date and the same text.
    [[nodiscard]] bool showsAlike(const Agent::Session &other) const;
    // Whether this row is the one made for that session of the project at that path.
    [[nodiscard]] bool isMadeFor(const Agent::Session &other, const QString &otherProjectPath) const
    {
        return session == other && projectPath == otherProjectPath;
    }

    Agent::Session session;
    // The last "/"-separated component of projectPath ("\" separates too in a Windows path); empty after a
    // trailing separator.
    QString projectName;
    QString projectPath; // the project's path, unchanged
    QString searchIndex; // projectName lower-cased
    std::optional<QString> previewText; // taken when the node is made
    bool hasLoadedPreview = false;
    bool isPreviewLoading = false;
};

// Session rows made before the list that shows them arrives at its project, position by position with the
// project's sessions; null where none was made. A project node takes the row made for exactly its session
// instead of making one: the rows of a large list are made off the main thread.
using SessionNodesMadeAhead = std::span<const std::shared_ptr<SessionNode>>;

// One project row of the sidebar with its session rows. Thread: main only.
struct ProjectNode {
    // home: the home folder, shortened to "~" in displayName.
    ProjectNode(Agent::Project project, QStringView home, SessionNodesMadeAhead madeAhead = {});
    ProjectNode(const ProjectNode &) = delete;
    ProjectNode &operator=(const ProjectNode &) = delete;

    // Takes the refreshed project. Keeps the rows when the sessions are the same, in the same order, with
    // the same dates and texts (false); otherwise rebuilds them, keeping the node of every session whose
    // date and text did not change (true). An old node fills at most one row.
    bool update(Agent::Project newProject, SessionNodesMadeAhead madeAhead = {});
    // Whether update(other) would keep the rows as they are.
    [[nodiscard]] bool showsSameSessions(const Agent::Project &other) const;

    Agent::Project project;
    QString displayName; // the project's display path
    QString searchIndex; // displayName lower-cased
    std::vector<std::shared_ptr<SessionNode>> children; // in the project's session order
    std::vector<std::shared_ptr<SessionNode>> visibleChildren; // children, narrowed by the sidebar's filter
};

} // namespace kestrune
