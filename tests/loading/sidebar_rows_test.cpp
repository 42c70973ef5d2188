#include "loading/sidebar_rows.h"

#include "base/background_work.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;

Session session(const QString &id, double date, const QString &text = QStringLiteral("  about\nit"))
{
    return Session(text, id, "/store/" + id, QStringLiteral("p"), Date(date), ProviderType::Claude);
}

Project project(const QString &path, std::vector<Session> sessions)
{
    return Project(path, path, nullptr, std::move(sessions), true);
}

std::vector<Project> firstList()
{
    return {project("/home/u/web", {session("w2", 50), session("w1", 10)}),
            project("/home/u/api", {session("a2", 50), session("a1", 30, QStringLiteral("older"))})};
}

QStringList newestFirst(const SidebarRows &rows)
{
    QStringList ids;
    for (const SidebarRows::Position &position : rows.newestFirst)
        ids << rows.sessions[position.project][position.session]->session.id();
    return ids;
}

TEST(SidebarRowMaker, MakesARowWithItsTextsForEverySessionAndTheirOrderNewestFirst)
{
    SidebarRowMaker maker;
    const std::vector<Project> list = firstList();
    const auto rows = maker.make(list);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->sessions.size(), list.size());
    for (std::size_t p = 0; p < list.size(); ++p) {
        ASSERT_EQ(rows->sessions[p].size(), list[p].sessions.size());
        for (std::size_t s = 0; s < list[p].sessions.size(); ++s) {
            const SessionNode &row = *rows->sessions[p][s];
            EXPECT_TRUE(row.isMadeFor(list[p].sessions[s], list[p].path));
            EXPECT_EQ(row.previewText, list[p].sessions[s].previewText());
            EXPECT_EQ(row.searchIndex, list[p].path.section(u'/', -1));
        }
    }
    EXPECT_EQ(rows->sessions[0][0]->previewText, QStringLiteral("about it"));
    // Equal dates keep the list's order.
    EXPECT_EQ(newestFirst(*rows), QStringList({"w2", "a2", "a1", "w1"}));
}

// A load hands on a growing list every 0.4 s: each must cost only what is new in it, and a row shown must stay
// the object the view holds.
TEST(SidebarRowMaker, KeepsTheRowsOfTheListBeforeForEverySessionThatComesBackAsItWas)
{
    SidebarRowMaker maker;
    const auto first = maker.make(firstList());
    ASSERT_TRUE(first);

    std::vector<Project> next = firstList();
    next[0].sessions.insert(next[0].sessions.begin(), session("w3", 60)); // a new session on top
    next[1].sessions[1] = session("a1", 35, QStringLiteral("edited"));    // its text and date changed
    next[1].sessions.push_back(session("a2", 50));                        // a list that repeats a session
    next.push_back(project("/home/u/new", {session("n1", 20)}));
    next.push_back(project("/home/u/moved", {session("w1", 10)})); // the same session under another path
    const auto rows = maker.make(next);
    ASSERT_TRUE(rows);

    EXPECT_EQ(rows->sessions[0][1], first->sessions[0][0]);
    EXPECT_EQ(rows->sessions[0][2], first->sessions[0][1]);
    EXPECT_EQ(rows->sessions[1][0], first->sessions[1][0]);
    EXPECT_NE(rows->sessions[1][1], first->sessions[1][1]);
    EXPECT_EQ(rows->sessions[1][1]->previewText, QStringLiteral("edited"));
    EXPECT_NE(rows->sessions[1][2], rows->sessions[1][0]); // one object never sits at two rows
    EXPECT_EQ(rows->sessions[3][0]->projectPath, QStringLiteral("/home/u/moved"));
    EXPECT_EQ(newestFirst(*rows), QStringList({"w3", "w2", "a2", "a2", "a1", "n1", "w1", "w1"}));

    // The list before that is not kept: a project that went and came back is made anew.
    const auto without = maker.make(std::vector<Project>{next[1]});
    const auto again = maker.make(next);
    ASSERT_TRUE(without && again);
    EXPECT_EQ(again->sessions[1], without->sessions[0]);
    EXPECT_NE(again->sessions[0][0], rows->sessions[0][0]);
}

TEST(SidebarRowMakerDeathTest, MakesNothingOnceTheQuitHasBegun)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SidebarRowMaker maker;
            const bool before = maker.make(firstList()) != nullptr;
            (void)BackgroundWork::shared().stopAll(std::chrono::seconds(60));
            std::_Exit(before && !maker.make(firstList()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
