/*
 * Turns a project and its sessions into sidebar rows and, on a refresh, replaces only those whose
 * session shows something new. A row comes from one of three sources: the node already shown, one
 * made ahead at the same position, or a new one. Nodes are shared pointers, so children and
 * visibleChildren hold the same objects.
 */
#include "model/sidebar_node.h"

#include "model/recorded_path.h"

#include <QHash>

#include <algorithm>

namespace kestrune {

namespace {

// The row of the session at position index of the project: the one made ahead for it, else a new one.
std::shared_ptr<SessionNode> sessionNode(const Agent::Project &project, std::size_t index,
                                         SessionNodesMadeAhead madeAhead)
{
    const Agent::Session &session = project.sessions[index];
    // Position alone proves nothing, as the list may differ from the one the rows were made for:
    // session and path must match too. A short or empty span just leads to a new node.
    if (index < madeAhead.size() && madeAhead[index] && madeAhead[index]->isMadeFor(session, project.path))
        return madeAhead[index];
    return std::make_shared<SessionNode>(session, project.path);
}

std::vector<std::shared_ptr<SessionNode>> makeChildren(const Agent::Project &project, SessionNodesMadeAhead madeAhead)
{
    std::vector<std::shared_ptr<SessionNode>> children;
    children.reserve(project.sessions.size());
    for (std::size_t index = 0; index < project.sessions.size(); ++index)
        children.push_back(sessionNode(project, index, madeAhead));
    return children;
}

} // namespace

// Members initialize in declaration order, so projectName is taken from projectPathValue before
// the move empties it, and previewText reads the session already stored.
SessionNode::SessionNode(Agent::Session sessionValue, QString projectPathValue)
    : session(std::move(sessionValue))
    , projectName(lastComponentOfPath(projectPathValue))
    , projectPath(std::move(projectPathValue))
    , searchIndex(projectName.toLower())
    , previewText(session.previewText())
    , hasLoadedPreview(previewText.has_value())
{
}

bool SessionNode::showsAlike(const Agent::Session &other) const
{
    return session.lastModified() == other.lastModified() && session.lastMessage() == other.lastMessage();
}

ProjectNode::ProjectNode(Agent::Project projectValue, QStringView home, SessionNodesMadeAhead madeAhead)
    : project(std::move(projectValue))
    , displayName(project.displayPath(home))
    , searchIndex(displayName.toLower())
    , children(makeChildren(project, madeAhead))
    , visibleChildren(children)
{
}

bool ProjectNode::showsSameSessions(const Agent::Project &other) const
{
    // The size test comes first because std::equal() walks children by the length of sessions.
    const std::vector<Agent::Session> &sessions = other.sessions;
    return sessions.size() == children.size()
        && std::equal(sessions.begin(), sessions.end(), children.begin(),
                      [](const Agent::Session &session, const std::shared_ptr<SessionNode> &node) {
                          return node->session.id() == session.id() && node->showsAlike(session);
                      });
}

bool ProjectNode::update(Agent::Project newProject, SessionNodesMadeAhead madeAhead)
{
    // Stored even when the rows stay, so project is fresh while kept nodes hold the session values
    // they were made with.
    project = std::move(newProject);
    if (showsSameSessions(project))
        return false;
    const std::vector<Agent::Session> &sessions = project.sessions;

    QHash<SessionKey, std::shared_ptr<SessionNode>> reusable;
    reusable.reserve(qsizetype(children.size()));
    for (const auto &node : children)
        reusable.insert(node->session.key(), node); // a later duplicate wins

    std::vector<std::shared_ptr<SessionNode>> rebuilt;
    rebuilt.reserve(sessions.size());
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        const auto found = reusable.find(sessions[index].key());
        // With old rows A, B and a refresh to B, A where A has a new text, B keeps its node and A
        // gets another.
        if (found != reusable.end() && found.value()->showsAlike(sessions[index])) {
            rebuilt.push_back(found.value());
            // A list that repeats a session gets a second node: one object never sits at two rows.
            reusable.erase(found);
        } else {
            rebuilt.push_back(sessionNode(project, index, madeAhead));
        }
    }
    children = std::move(rebuilt);
    // A rebuild undoes the filter's narrowing, so the filter has to be applied again after true;
    // after false visibleChildren is untouched.
    visibleChildren = children;
    return true;
}

} // namespace kestrune
