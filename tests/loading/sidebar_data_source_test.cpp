#include "loading/sidebar_data_source.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;
using Mode = SidebarDataSource::Mode;

const QString kHome = QStringLiteral("/home/u");
const QSet<ProviderType> kNoneHidden;

Session session(const QString &id, double date, ProviderType type = ProviderType::Claude,
                const QString &projectId = QStringLiteral("p"), const QString &text = QStringLiteral("hi"))
{
    return Session(text, id, "/store/" + id, projectId, Date(date), type);
}

Project project(const QString &path, std::vector<Session> sessions, const QString &id = {})
{
    return Project(id.isEmpty() ? path : id, path, nullptr, std::move(sessions), true);
}

QStringList paths(const std::vector<std::shared_ptr<ProjectNode>> &nodes)
{
    QStringList result;
    for (const auto &node : nodes)
        result.append(node->project.path);
    return result;
}

QStringList ids(const std::vector<std::shared_ptr<SessionNode>> &nodes)
{
    QStringList result;
    for (const auto &node : nodes)
        result.append(node->session.id());
    return result;
}

std::vector<Project> sampleList()
{
    return {project("/home/u/web-app", {session("w2", 50), session("w1", 10, ProviderType::Openai)}),
            project("/home/u/tools", {session("t1", 40, ProviderType::Openai)}),
            project("/home/u/empty", {})};
}

TEST(SidebarDataSource, ReusesNodesByPathAndReportsOnlyRealChanges)
{
    SidebarDataSource source(kHome);
    EXPECT_TRUE(source.setProjects(sampleList()));
    const auto webNode = source.allProjectNodes()[0];
    const auto *flatBefore = source.allFlatSessions().data();
    EXPECT_EQ(ids(source.allFlatSessions()), QStringList({"w2", "t1", "w1"}));

    // The same list again: nothing to redraw, the flat list untouched.
    EXPECT_FALSE(source.setProjects(sampleList()));
    EXPECT_EQ(source.allFlatSessions().data(), flatBefore);

    // The same projects in another order.
    auto reordered = sampleList();
    std::swap(reordered[0], reordered[1]);
    EXPECT_TRUE(source.setProjects(reordered));
    EXPECT_EQ(source.allProjectNodes()[1], webNode);

    // One session's text changed: reported, node kept, the project's new value taken.
    auto edited = sampleList();
    edited[0].sessions[0] = session("w2", 50, ProviderType::Claude, "p", "new text");
    EXPECT_TRUE(source.setProjects(edited));
    EXPECT_EQ(source.allProjectNodes()[0], webNode);
    EXPECT_EQ(webNode->children[0]->session.lastMessage(), QString("new text"));
}

TEST(SidebarDataSource, FiltersByTextAndAgent)
{
    struct Case {
        const char *name;
        QString filter;
        QSet<ProviderType> hidden;
        QStringList projects;
        QStringList webSessions;
        QStringList recents;
    };
    const Case cases[] = {
        {"no filter", "", {}, {"/home/u/web-app", "/home/u/tools", "/home/u/empty"}, {"w2", "w1"}, {"w2", "t1", "w1"}},
        {"project path matches", "web", {}, {"/home/u/web-app"}, {"w2", "w1"}, {"w2", "w1"}},
        {"matching project minus hidden agent", "web", {ProviderType::Openai}, {"/home/u/web-app"}, {"w2"}, {"w2"}},
        {"codex hidden", "", {ProviderType::Openai}, {"/home/u/web-app", "/home/u/empty"}, {"w2"}, {"w2"}},
        {"nothing matches", "zzz", {}, {}, {}, {}},
        {"home part of the display path", "~/t", {}, {"/home/u/tools"}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SidebarDataSource source(kHome);
        source.setProjects(sampleList());
        source.setFilterText(c.filter);
        source.reload(Mode::Projects, c.hidden);
        source.reload(Mode::Recents, c.hidden);
        EXPECT_EQ(paths(source.projectNodes()), c.projects);
        if (!source.projectNodes().empty() && source.projectNodes()[0]->project.path == "/home/u/web-app") {
            EXPECT_EQ(ids(source.projectNodes()[0]->visibleChildren), c.webSessions);
        }
        EXPECT_EQ(ids(source.flatSessions()), c.recents);
        EXPECT_EQ(source.numberOfChildren(nullptr, Mode::Recents), c.recents.size());
        EXPECT_EQ(source.numberOfChildren(nullptr, Mode::Projects), c.projects.size());
    }
}

TEST(SidebarDataSource, SessionsMatchByTheirProjectFolderName)
{
    // The home folder's own project shows as "~", while its sessions' folder name is "u".
    SidebarDataSource source(kHome);
    source.setProjects({project("/home/u", {session("h1", 2), session("h2", 1, ProviderType::Openai)})});
    source.setFilterText("u");
    source.reload(Mode::Projects, {ProviderType::Openai});
    ASSERT_EQ(source.projectNodes().size(), 1u);
    EXPECT_EQ(ids(source.projectNodes()[0]->visibleChildren), QStringList{"h1"});
    source.setFilterText("x");
    source.reload(Mode::Projects, kNoneHidden);
    EXPECT_TRUE(source.projectNodes().empty());
}

TEST(SidebarDataSource, RemembersCollapsedProjectsButNotTheReloadsOwnReports)
{
    SidebarDataSource source(kHome);
    source.setProjects(sampleList());
    const ProjectNode &web = *source.allProjectNodes()[0];
    const ProjectNode &tools = *source.allProjectNodes()[1];
    source.projectCollapsed(web);
    source.reload(Mode::Projects, kNoneHidden, [&] {
        EXPECT_TRUE(source.isReloading());
        source.projectCollapsed(tools);
        source.projectExpanded(web);
    });
    source.setProjects(sampleList());
    source.reload(Mode::Projects, kNoneHidden);
    EXPECT_FALSE(source.shouldExpand(web));
    EXPECT_TRUE(source.shouldExpand(tools));
    source.projectExpanded(web);
    EXPECT_TRUE(source.shouldExpand(web));
    EXPECT_TRUE(SidebarDataSource::isExpandable(&web, Mode::Projects));
    EXPECT_FALSE(SidebarDataSource::isExpandable(&web, Mode::Recents));
    EXPECT_EQ(source.numberOfChildren(&web, Mode::Projects), 2);
}

TEST(SidebarDataSource, FindsASessionsProjectAndCountsSessionsPerAgent)
{
    SidebarDataSource source(kHome);
    source.setProjects({project("/home/u/a", {session("a1", 3, ProviderType::Claude, "claude-a")}, "claude-a"),
                        project("/home/u/b", {session("b1", 2, ProviderType::Openai, "elsewhere"),
                                              session("b2", 1, ProviderType::Openai, "codex-b")},
                                "codex-b")});
    source.reload(Mode::Recents, {ProviderType::Openai});
    const auto &flat = source.allFlatSessions();
    EXPECT_EQ(source.project(*flat[0])->id, "claude-a");
    // Its project id matches nothing, its project path does.
    EXPECT_EQ(source.project(*flat[1])->id, "codex-b");
    EXPECT_EQ(source.sessionCounts(), (QHash<ProviderType, int>{{ProviderType::Claude, 1}, {ProviderType::Openai, 2}}));
    EXPECT_EQ(ids(source.flatSessions()), QStringList{"a1"});
}

// The web app gains a session on top, the tools project's session changes its text, a project comes.
std::vector<Project> grownList()
{
    return {project("/home/u/web-app", {session("w3", 60), session("w2", 50), session("w1", 10, ProviderType::Openai)}),
            project("/home/u/new", {session("n2", 45), session("n1", 5)}),
            project("/home/u/tools", {session("t1", 40, ProviderType::Openai, "p", "edited")}),
            project("/home/u/empty", {})};
}

// Making the rows of a list of tens of thousands of new sessions would hold the main thread for seconds on a
// loaded machine: they are made before the list reaches it (SidebarRowMaker), and setProjects() only takes them.
TEST(SidebarDataSource, TakesTheRowsMadeForAListAndMakesNone)
{
    SidebarDataSource source(kHome);
    source.setProjects(sampleList()); // rows made here, as a refresh makes the few it brings
    const auto webNode = source.allProjectNodes()[0];
    const auto keptRows = webNode->children;

    const std::vector<Project> next = grownList();
    SidebarRowMaker maker;
    const auto rows = maker.make(next);
    ASSERT_TRUE(rows);
    // The project values replaced go to the caller, to be freed elsewhere.
    std::vector<Project> replaced;
    EXPECT_TRUE(source.setProjects(next, rows.get(), &replaced));
    ASSERT_EQ(replaced.size(), 3u);
    EXPECT_EQ(replaced[0].sessions.size(), 2u);
    EXPECT_EQ(replaced[1].path, QStringLiteral("/home/u/tools"));
    EXPECT_EQ(source.allProjectNodes()[0], webNode);
    // The rows shown are kept where they show the same; every other row is the one made.
    EXPECT_EQ(std::vector(webNode->children.begin() + 1, webNode->children.end()), keptRows);
    EXPECT_EQ(webNode->children[0], rows->sessions[0][0]);
    for (std::size_t p = 1; p < next.size(); ++p)
        EXPECT_EQ(source.allProjectNodes()[p]->children, rows->sessions[p]) << p;
    EXPECT_EQ(source.allProjectNodes()[2]->children[0]->session.lastMessage(), QString("edited"));
    EXPECT_EQ(ids(source.allFlatSessions()), QStringList({"w3", "w2", "n2", "t1", "w1", "n1"}));

    // The flat list is the one the main thread would sort, kept rows and all.
    SidebarDataSource sorted(kHome);
    sorted.setProjects(sampleList());
    sorted.setProjects(next);
    EXPECT_EQ(ids(sorted.allFlatSessions()), ids(source.allFlatSessions()));
    EXPECT_FALSE(source.setProjects(next, maker.make(next).get()));
}

// A list that names a path twice leaves one node at both places, holding the later project's sessions: the
// order made with the rows no longer fits it, and the flat list is ordered afresh from the nodes.
TEST(SidebarDataSource, AListThatNamesAPathTwiceListsTheLaterSessionsAtBothPlaces)
{
    SidebarDataSource source(kHome);
    source.setProjects(sampleList());
    const std::vector<Project> twice = {project("/home/u/web-app", {session("w2", 50), session("w1", 10)}),
                                        project("/home/u/web-app", {session("x1", 30)})};
    EXPECT_TRUE(source.setProjects(twice, SidebarRowMaker().make(twice).get()));
    EXPECT_EQ(ids(source.allFlatSessions()), QStringList({"x1", "x1"}));
}

} // namespace
} // namespace kestrune
