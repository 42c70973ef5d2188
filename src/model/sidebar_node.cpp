#include "model/sidebar_node.h"

#include "model/recorded_path.h"

#include <QHash>

#include <algorithm>

namespace kestrune {

namespace {

// What a row shows of a session: its date and its text.
bool showsAlike(const Agent::Session &left, const Agent::Session &right)
{
    return left.lastModified() == right.lastModified() && left.lastMessage() == right.lastMessage();
}

std::vector<std::shared_ptr<SessionNode>> makeChildren(const Agent::Project &project)
{
    std::vector<std::shared_ptr<SessionNode>> children;
    children.reserve(project.sessions.size());
    for (const Agent::Session &session : project.sessions)
        children.push_back(std::make_shared<SessionNode>(session, project.path));
    return children;
}

} // namespace

SessionNode::SessionNode(Agent::Session sessionValue, QString projectPathValue)
    : session(std::move(sessionValue))
    , projectName(lastComponentOfPath(projectPathValue))
    , projectPath(std::move(projectPathValue))
    , searchIndex(projectName.toLower())
    , previewText(session.previewText())
    , hasLoadedPreview(previewText.has_value())
{
}

ProjectNode::ProjectNode(Agent::Project projectValue, QStringView home)
    : project(std::move(projectValue))
    , displayName(project.displayPath(home))
    , searchIndex(displayName.toLower())
    , children(makeChildren(project))
    , visibleChildren(children)
{
}

bool ProjectNode::update(Agent::Project newProject)
{
    project = std::move(newProject);
    const std::vector<Agent::Session> &sessions = project.sessions;

    const bool unchanged = sessions.size() == children.size()
        && std::equal(sessions.begin(), sessions.end(), children.begin(),
                      [](const Agent::Session &session, const std::shared_ptr<SessionNode> &node) {
                          return node->session.id() == session.id() && showsAlike(node->session, session);
                      });
    if (unchanged)
        return false;

    QHash<SessionKey, std::shared_ptr<SessionNode>> reusable;
    reusable.reserve(qsizetype(children.size()));
    for (const auto &node : children)
        reusable.insert(node->session.key(), node); // a later duplicate wins

    std::vector<std::shared_ptr<SessionNode>> rebuilt;
    rebuilt.reserve(sessions.size());
    for (const Agent::Session &session : sessions) {
        const auto found = reusable.find(session.key());
        if (found != reusable.end() && showsAlike(found.value()->session, session)) {
            rebuilt.push_back(found.value());
            // A list that repeats a session gets a second node: one object never sits at two rows.
            reusable.erase(found);
        } else {
            rebuilt.push_back(std::make_shared<SessionNode>(session, project.path));
        }
    }
    children = std::move(rebuilt);
    visibleChildren = children;
    return true;
}

} // namespace kestrune
