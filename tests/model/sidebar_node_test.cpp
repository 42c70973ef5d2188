/*
 * Tests the nodes behind the sidebar: a project node owning one session node per listed session.
 * The main concern is object identity, as an update has to keep the node of an unchanged session
 * and make a new one only where the session differs or is new. Rows may also be made ahead and
 * handed in, to be taken when session and path both match. Small helpers build sessions and
 * projects and reduce a node's children to pointers or ids for comparison.
 */
#include "model/sidebar_node.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::ProviderType;
using Agent::Session;

// Pass std::nullopt as the last message for a session without a preview; leaving it out gives
// "text".
Session session(const char *id, double date, std::optional<QString> lastMessage = QStringLiteral("text"))
{
    return Session(std::move(lastMessage), QString::fromLatin1(id), QStringLiteral("/s/%1.jsonl").arg(QLatin1String(id)),
                   QStringLiteral("p"), Date(date), ProviderType::Claude);
}

Agent::Project project(std::vector<Session> sessions, const QString &path = QStringLiteral("/Users/me/Code/MyApp"))
{
    // The reader is null, which is enough here because building and updating nodes reads no
    // messages.
    return {QStringLiteral("p"), path, nullptr, std::move(sessions), true};
}

// The pointers own nothing and serve to compare identity; a node dropped by a later update must
// not be reached through them.
std::vector<SessionNode *> nodes(const ProjectNode &node)
{
    std::vector<SessionNode *> result;
    for (const auto &child : node.children)
        result.push_back(child.get());
    return result;
}

QStringList childIds(const ProjectNode &node)
{
    QStringList ids;
    for (const auto &child : node.children)
        ids.append(child->session.id());
    return ids;
}

TEST(SessionNode, ProjectNameAndPreviewFields)
{
    struct Case {
        const char *projectPath;
        const char *projectName;
        const char *searchIndex;
    };
    // The name is the last path component, empty when the path ends in a separator. A backslash
    // separates only in paths that start with a drive or a double backslash, so "/srv/a\b" keeps
    // "a\b" as one name. The search index is the name in lower case, also beyond ASCII.
    const Case cases[] = {
        {"/Users/me/Code/MyApp", "MyApp", "myapp"},
        {"/Users/me/Code/", "", ""},
        {"Plain", "Plain", "plain"},
        {"/srv/ÄRGER", "ÄRGER", "ärger"},
        {"C:\\Users\\me\\dev\\App", "App", "app"},
        {"c:/work/site", "site", "site"},
        {"D:\\", "", ""},
        {"\\\\server\\share\\tool", "tool", "tool"},
        {"/srv/a\\b", "a\\b", "a\\b"},
    };
    for (const auto &c : cases) {
        const SessionNode node(session("a", 1), QString::fromUtf8(c.projectPath));
        EXPECT_EQ(node.projectName, QString::fromUtf8(c.projectName)) << c.projectPath;
        EXPECT_EQ(node.searchIndex, QString::fromUtf8(c.searchIndex)) << c.projectPath;
        EXPECT_EQ(node.projectPath, QString::fromUtf8(c.projectPath));
    }

    // The preview is made for a single row: outer blanks are cut and the line break becomes a
    // space.
    const SessionNode withPreview(session("a", 1, QStringLiteral("  first\nline")), QStringLiteral("/p"));
    EXPECT_EQ(withPreview.previewText, QStringLiteral("first line"));
    EXPECT_TRUE(withPreview.hasLoadedPreview);
    EXPECT_FALSE(withPreview.isPreviewLoading);
    const SessionNode withoutPreview(session("a", 1, std::nullopt), QStringLiteral("/p"));
    // No last message leaves the preview unset instead of empty, and marks it as not loaded.
    EXPECT_FALSE(withoutPreview.previewText);
    EXPECT_FALSE(withoutPreview.hasLoadedPreview);
}

TEST(ProjectNode, MadeFromAProject)
{
    // The second argument is the home directory; a path equal to it is shown as "~".
    const ProjectNode home(project({session("a", 2), session("b", 1)}, QStringLiteral("/Users/me")), u"/Users/me");
    EXPECT_EQ(home.displayName, QStringLiteral("~"));
    EXPECT_EQ(home.searchIndex, QStringLiteral("~"));
    EXPECT_EQ(childIds(home), QStringList({"a", "b"}));
    // With no filter applied, the visible rows are the very same node objects as the children.
    EXPECT_EQ(home.visibleChildren, home.children);
    EXPECT_EQ(home.children[0]->projectPath, QStringLiteral("/Users/me"));

    const ProjectNode inside(project({}, QStringLiteral("/Users/me/Code/MyApp")), u"/Users/me");
    EXPECT_EQ(inside.displayName, QStringLiteral("~/Code/MyApp"));
    // A project is searched by its whole shortened path, whereas a session node uses the last
    // component alone.
    EXPECT_EQ(inside.searchIndex, QStringLiteral("~/code/myapp"));
}

TEST(ProjectNode, UpdateKeepsNodeObjects)
{
    const std::vector<Session> original = {session("a", 3), session("b", 2), session("c", 1)};

    {
        SCOPED_TRACE("same sessions");
        ProjectNode node(project(original), u"/Users/me");
        const auto before = nodes(node);
        // The return value tells whether the rows changed, so a new path with the same sessions
        // gives false.
        EXPECT_FALSE(node.update(project(original, QStringLiteral("/elsewhere"))));
        EXPECT_EQ(nodes(node), before);
        EXPECT_EQ(node.project.path, QStringLiteral("/elsewhere")); // the project value is still replaced
    }
    {
        SCOPED_TRACE("a new session on top");
        ProjectNode node(project(original), u"/Users/me");
        const auto before = nodes(node);
        EXPECT_TRUE(node.update(project({session("new", 4), session("a", 3), session("b", 2), session("c", 1)})));
        const auto after = nodes(node);
        ASSERT_EQ(after.size(), 4u);
        // The three old nodes move down one row as the same objects.
        EXPECT_EQ(std::vector(after.begin() + 1, after.end()), before);
        EXPECT_EQ(node.visibleChildren, node.children);
    }
    {
        SCOPED_TRACE("changed last message");
        ProjectNode node(project(original), u"/Users/me");
        const auto before = nodes(node);
        // The id is unchanged but the last message is not, and a node is kept only for an equal
        // session, so "b" gets a new one.
        EXPECT_TRUE(node.update(project({session("a", 3), session("b", 2, QStringLiteral("newer")), session("c", 1)})));
        const auto after = nodes(node);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_NE(after[1], before[1]);
        EXPECT_EQ(after[1]->previewText, QStringLiteral("newer"));
        EXPECT_EQ(after[2], before[2]);
    }
    {
        SCOPED_TRACE("reordered");
        ProjectNode node(project(original), u"/Users/me");
        const auto before = nodes(node);
        // Order counts as a change although no node has to be made.
        EXPECT_TRUE(node.update(project({original[2], original[0], original[1]})));
        EXPECT_EQ(nodes(node), (std::vector{before[2], before[0], before[1]}));
    }
    {
        SCOPED_TRACE("a session listed twice");
        ProjectNode node(project(original), u"/Users/me");
        const auto before = nodes(node);
        // The first listing of "a" takes the existing node and the second gets its own. "b" then
        // sits at row 2 with its old object, and "c" is gone.
        EXPECT_TRUE(node.update(project({original[0], original[0], original[1]})));
        const auto after = nodes(node);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_NE(after[1], after[0]); // one object never sits at two rows
        EXPECT_EQ(after[1]->session, original[0]);
        EXPECT_EQ(after[2], before[1]);
    }
    {
        SCOPED_TRACE("empty stays empty");
        ProjectNode node(project({}), u"/Users/me");
        EXPECT_FALSE(node.update(project({})));
    }
}

// A row made ahead is used only if it was built from an equal session and for the same project
// path; otherwise the project node builds its own.
TEST(ProjectNode, TakesTheRowsMadeAheadForItsVerySessions)
{
    const QString path = QStringLiteral("/Users/me/Code/MyApp");
    const std::vector<Session> sessions = {session("a", 3), session("b", 2), session("c", 1)};
    const auto made = [&](const Session &s, const QString &at) { return std::make_shared<SessionNode>(s, at); };
    // Position by position with the sessions: a row made for each, for another text, for another path, none.
    const std::vector<std::shared_ptr<SessionNode>> madeAhead = {made(sessions[0], path),
                                                                 made(session("b", 2, QStringLiteral("older")), path),
                                                                 made(sessions[2], QStringLiteral("/elsewhere"))};

    // Row 0 matches and is taken. Row 1 was made from another last message and row 2 for another
    // path, so both are replaced by nodes built from the project.
    const ProjectNode fresh(project(sessions, path), u"/Users/me", madeAhead);
    EXPECT_EQ(fresh.children[0], madeAhead[0]);
    EXPECT_NE(fresh.children[1], madeAhead[1]);
    EXPECT_EQ(fresh.children[1]->previewText, QStringLiteral("text"));
    EXPECT_NE(fresh.children[2], madeAhead[2]);
    EXPECT_EQ(fresh.children[2]->projectPath, path);

    // An update takes them only for the rows it does not keep; a list longer than the rows made is fine.
    ProjectNode shown(project({sessions[1], sessions[2]}, path), u"/Users/me");
    // The node starts with "b" and "c" only, so these two are the rows to be kept.
    const auto kept = nodes(shown);
    // Kept rows go first: "a" is new and comes from the first row made ahead, while "b" and "c"
    // stay as shown. "d" is at index 3, past the end of the three rows made, and is built on the
    // spot.
    EXPECT_TRUE(shown.update(project({sessions[0], sessions[1], sessions[2], session("d", 0)}, path), madeAhead));
    // No earlier object exists for the fourth row, so it stands for itself here and is identified
    // by its id on the next line.
    EXPECT_EQ(nodes(shown), (std::vector<SessionNode *>{madeAhead[0].get(), kept[0], kept[1], shown.children[3].get()}));
    EXPECT_EQ(shown.children[3]->session.id(), QStringLiteral("d"));
}

} // namespace
} // namespace kestrune
