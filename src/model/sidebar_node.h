#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// One session row of the sidebar. The tree view holds on to these objects, so a refresh that brings the
// same session again keeps its node. Thread: main only.
struct SessionNode {
    SessionNode(Agent::Session session, QString projectPath);
    SessionNode(const SessionNode &) = delete;
    SessionNode &operator=(const SessionNode &) = delete;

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

// One project row of the sidebar with its session rows. Thread: main only.
struct ProjectNode {
    // home: the home folder, shortened to "~" in displayName.
    ProjectNode(Agent::Project project, QStringView home);
    ProjectNode(const ProjectNode &) = delete;
    ProjectNode &operator=(const ProjectNode &) = delete;

    // Takes the refreshed project. Keeps the rows when the sessions are the same, in the same order, with
    // the same dates and texts (false); otherwise rebuilds them, keeping the node of every session whose
    // date and text did not change (true). An old node fills at most one row.
    bool update(Agent::Project newProject);

    Agent::Project project;
    QString displayName; // the project's display path
    QString searchIndex; // displayName lower-cased
    std::vector<std::shared_ptr<SessionNode>> children; // in the project's session order
    std::vector<std::shared_ptr<SessionNode>> visibleChildren; // children, narrowed by the sidebar's filter
};

} // namespace kestrune
