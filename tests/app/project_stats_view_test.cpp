/*
 * Checks the statistics view of a project with statistics made by functions the tests pass in, so
 * no transcript content decides a number. A call of show() with a project puts up an opening
 * state, and for a project with sessions the results come in later through the event loop. The
 * tests therefore look at placeholders straight after show() and pump events until isLoading() is
 * false before they read costs and click loaded rows. Clicks are seen through the callbacks set on
 * the view, which record the ids of the sessions asked for.
 */
#include "app/project_stats_view.h"

#include "app/ranked_bars_view.h"
#include "app/session_stats_row.h"
#include "app/stat_tile.h"
#include "app/elided_label.h"
#include "providers/claude/claude_project_provider.h"
#include "../event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Session i has the decimal text of i as its id and a date i after the base, so no two sessions
// share an id, a path or a date. The id carries the number that fakeStats turns into cost and
// messages.
Agent::Project projectOf(const char *path, int sessions)
{
    std::vector<Agent::Session> list;
    for (int i = 0; i < sessions; ++i) {
        list.emplace_back(QStringLiteral("prompt %1").arg(i), QString::number(i), QStringLiteral("%1/%2").arg(path).arg(i),
                          QString::fromUtf8(path), Date(1'700'000'000 + i), Agent::ProviderType::Claude);
    }
    return Agent::Project(QString::fromUtf8(path), QString::fromUtf8(path), nullptr, std::move(list));
}

// Statistics without transcripts: session i costs i dollars and has i messages.
std::shared_ptr<const SessionStats> fakeStats(const Agent::Session &session, const Agent::Project &)
{
    auto stats = std::make_shared<SessionStats>(session);
    // The id is read back as a number, so "29" costs $29.00. An id that is not a number would give
    // 0, which is why these statistics belong with the sessions of projectOf.
    stats->cost = session.id().toDouble();
    stats->messages = session.id().toInt();
    return stats;
}

// A shown view on fakeStats that records each session it is asked to open, with the project's
// path. The callback captures this, so an Overlay has to stay where it was constructed.
struct Overlay {
    ProjectStatsView view{nullptr, nullptr, &fakeStats};
    std::vector<std::pair<QString, QString>> opened;

    Overlay()
    {
        view.resize(900, 700);
        // The qualified name reaches QWidget's show() without arguments, not the view's own
        // show(), which takes a project.
        view.QWidget::show();
        view.onOpen = [this](const Agent::Session &session, const Agent::Project &project) {
            opened.emplace_back(session.id(), project.path);
        };
    }

    // A failed ASSERT returns from this helper alone: the test that called it goes on, with the
    // failure recorded.
    void waitUntilLoaded() { ASSERT_TRUE(testing::pumpUntil([this] { return !view.isLoading(); }, 10000)); }

    // Texts in the order of view.tiles(): the session count comes first and the cost is fifth, at
    // index 4.
    QStringList tileNumbers() const
    {
        QStringList numbers;
        for (const StatTile *tile : view.tiles())
            numbers << tile->number().text();
        return numbers;
    }
};

TEST(ProjectStatsView, AProjectWithoutSessions)
{
    Overlay overlay;
    EXPECT_EQ(overlay.tileNumbers(), QStringList({"–", "–", "–", "–", "–", "–"})) << "before the first render";
    // With nothing to read, the view is final when show() returns, so no events are pumped here.
    // The dashes of a view without a project become real zeros, the cost as an amount.
    overlay.view.show(projectOf("/work/empty", 0));
    EXPECT_FALSE(overlay.view.isLoading());
    EXPECT_EQ(overlay.view.progressText(), QStringLiteral("No dated messages"));
    EXPECT_EQ(overlay.tileNumbers(), QStringList({"0", "0", "0", "0", "$0.00", "0"}));
    EXPECT_EQ(overlay.view.activityText(), QStringLiteral("Activity"));
    EXPECT_TRUE(overlay.view.skills().items().empty());
    EXPECT_TRUE(overlay.view.sessionRows().empty());
    EXPECT_TRUE(overlay.view.listIsFinal());
}

// Covers one session first, then more sessions than the list has rows, on the same view. The
// second show() has to bring placeholders back although the view had finished loading.
TEST(ProjectStatsView, PlaceholdersWhileLoadingThenTheCostliestSessions)
{
    Overlay overlay;
    overlay.view.show(projectOf("/work/one", 1));
    EXPECT_EQ(overlay.view.progressText(), QStringLiteral("Reading 0 of 1 sessions…"));
    ASSERT_EQ(overlay.view.sessionRows().size(), 1u);
    SessionStatsRow *placeholder = overlay.view.sessionRows().front();
    EXPECT_TRUE(placeholder->isPlaceholder());
    QTest::mouseClick(placeholder, Qt::LeftButton);
    EXPECT_TRUE(overlay.opened.empty()) << "a placeholder takes no click";
    overlay.waitUntilLoaded();
    ASSERT_EQ(overlay.view.sessionRows().size(), 1u);
    EXPECT_FALSE(overlay.view.sessionRows().front()->isPlaceholder());

    overlay.view.show(projectOf("/work/many", 30));
    // The list stops at 12 rows however many sessions there are. Costs run from $0 to $29, so the
    // costliest twelve, in falling order, end at 29 - 11 = $18.
    EXPECT_EQ(overlay.view.sessionRows().size(), 12u);
    EXPECT_TRUE(overlay.view.sessionRows().front()->isPlaceholder());
    EXPECT_EQ(overlay.tileNumbers().front(), QStringLiteral("30")) << "the project's whole count from the start";
    overlay.waitUntilLoaded();
    const auto rows = overlay.view.sessionRows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front()->cost().text(), QStringLiteral("$29.00"));
    EXPECT_EQ(rows.back()->cost().text(), QStringLiteral("$18.00"));
    QTest::mouseClick(rows.front(), Qt::LeftButton);
    ASSERT_EQ(overlay.opened.size(), 1u);
    EXPECT_EQ(overlay.opened.front(), std::pair(QStringLiteral("29"), QStringLiteral("/work/many")));
}

// The total passed with each render tells which project it belongs to: 200 for the first, 2 for
// the second. Results of the replaced project must not cause another render, or they would
// overwrite the tiles and rows of the one on view.
TEST(ProjectStatsView, ASecondProjectReplacesTheFirstWhileItLoads)
{
    Overlay overlay;
    std::vector<qsizetype> totals;
    QObject::connect(&overlay.view, &ProjectStatsView::rendered,
                     [&](qsizetype, qsizetype total) { totals.push_back(total); });
    // No events are pumped between the two calls, so the first load is replaced before the event
    // loop can deliver any of its results.
    overlay.view.show(projectOf("/work/first", 200));
    overlay.view.show(projectOf("/work/second", 2));
    overlay.waitUntilLoaded();
    testing::pumpEvents(50); // results of the first project still on their way
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), 2);
    EXPECT_EQ(std::count(totals.begin(), totals.end(), 200), 1) << "only the first project's opening render";
    EXPECT_EQ(overlay.tileNumbers().front(), QStringLiteral("2"));
    EXPECT_EQ(overlay.view.sessionRows().size(), 2u);
}

// Responses of a model without a list price count $0: the tile, its tool tip and the rows say which.
TEST(ProjectStatsView, NamesTheModelsWithoutAPrice)
{
    ProjectStatsView view(nullptr, nullptr, [](const Agent::Session &session, const Agent::Project &) {
        SessionStats stats(session);
        TokenUsage usage;
        // Both sessions use a million input tokens, so the model alone makes the difference.
        // Session 1 costs $1.25 and session 0 adds nothing, which leaves the tile at $1.25 and
        // puts session 0 in the second row.
        usage.inputTokens = 1'000'000;
        stats.add(usage, session.id() == u"0" ? QStringLiteral("gpt-oss-120b") : QStringLiteral("gpt-5"), std::nullopt,
                  std::nullopt);
        return std::make_shared<const SessionStats>(std::move(stats));
    });
    view.show(projectOf("/work/codex", 2));
    ASSERT_TRUE(testing::pumpUntil([&] { return !view.isLoading(); }, 10000));
    const StatTile &cost = *view.tiles()[4];
    EXPECT_EQ(cost.number().text(), QStringLiteral("$1.25"));
    EXPECT_EQ(cost.caption().text(), QStringLiteral("≈ cost · no price for gpt-oss-120b"));
    EXPECT_EQ(cost.toolTip(), QStringLiteral("Approximate: tokens at list prices, no price for gpt-oss-120b"));
    const auto rows = view.sessionRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0]->detail().text().contains(QStringLiteral("no price")));
    EXPECT_EQ(rows[1]->cost().text(), QStringLiteral("$0.00"));
    EXPECT_TRUE(rows[1]->detail().text().endsWith(QStringLiteral(" · no price for gpt-oss-120b")));
}

// Creates missing folders and replaces an existing file; empty bytes still leave a file there. The
// file is closed, and so written out, when the function returns.
void write(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A session whose own transcript is gone has a row for its sub-agents' spend: a click asks for its earliest
// sub-agent's transcript, never the missing file, and once nothing stands in any more the row opens nothing.
TEST(ProjectStatsView, ARowWhoseTranscriptIsGoneOpensItsEarliestSubagent)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("projects/-work"));
    write(folder + QStringLiteral("/s1.jsonl"), {});
    write(folder + QStringLiteral("/gone/subagents/agent-1.jsonl"), {});
    const Agent::Session listed(std::nullopt, QStringLiteral("s1"), folder + QStringLiteral("/s1.jsonl"),
                                QStringLiteral("-work"), Date(100), Agent::ProviderType::Claude);
    // This session is not handed to the project below: its row comes from the sub-agent's file in
    // the folder. The object only names that row for setNothingOpens(), so the row has to be found
    // by what the session holds, not by being the same object.
    const Agent::Session gone(std::nullopt, QStringLiteral("gone"), folder + QStringLiteral("/gone.jsonl"),
                              QStringLiteral("-work"), Date(), Agent::ProviderType::Claude);
    ProjectStatsView view(nullptr, nullptr, [](const Agent::Session &session, const Agent::Project &) {
        auto stats = std::make_shared<SessionStats>(session);
        // The higher cost puts the session without a transcript in the first row, ahead of s1.
        stats->cost = session.id() == u"gone" ? 5 : 2;
        return stats;
    });
    QStringList sessionsOpened;
    QStringList subagentsOpened;
    view.onOpen = [&](const Agent::Session &session, const Agent::Project &) { sessionsOpened << session.id(); };
    view.onOpenEarliestSubagent = [&](const Agent::Session &session, const Agent::Project &) {
        subagentsOpened << session.id();
    };
    view.resize(900, 700);
    view.QWidget::show();
    view.show(makeClaudeProject(QStringLiteral("-work"), QStringLiteral("/work"), folder, {listed}, true));
    ASSERT_TRUE(testing::pumpUntil([&] { return !view.isLoading(); }, 10000));

    const auto rows = view.sessionRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->cost().text(), QStringLiteral("$5.00"));
    EXPECT_EQ(rows[0]->toolTip(), ProjectStatsView::kEarliestSubagentToolTip);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(subagentsOpened, QStringList{QStringLiteral("gone")});
    EXPECT_EQ(sessionsOpened, QStringList{QStringLiteral("s1")});

    // The rows fetched earlier are used again, as the change applies to the existing widgets. The
    // other row stays available, and a further click on the first leaves the count of sub-agent
    // requests at 1.
    view.setNothingOpens(gone);
    EXPECT_TRUE(rows[0]->isUnavailable());
    EXPECT_FALSE(rows[1]->isUnavailable());
    EXPECT_EQ(rows[0]->toolTip(), ProjectStatsView::kTranscriptGoneToolTip);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    EXPECT_EQ(subagentsOpened.size(), 1);
}

// The limit applies to the column's width, not the window's. A view 700 wide leaves 700 - 2 × 28 =
// 644, so three columns; one 1000 wide leaves 944, cut to 860, which is enough for six.
TEST(ProjectStatsView, SixTilesInARowFrom830Points)
{
    EXPECT_EQ(ProjectStatsView::tileColumnsForWidth(830), 6);
    EXPECT_EQ(ProjectStatsView::tileColumnsForWidth(829), 3);

    Overlay overlay;
    // A column of 860 at most, 28 on either side.
    overlay.view.resize(700, 600);
    testing::pumpEvents(50);
    EXPECT_EQ(overlay.view.tileColumns(), 3);
    overlay.view.resize(1000, 600);
    testing::pumpEvents(50);
    EXPECT_EQ(overlay.view.tileColumns(), 6);
}

} // namespace
} // namespace kestrune
