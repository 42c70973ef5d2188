#include "app/main_split_view.h"

#include "app/commit_file_list.h"
#include "app/commit_inspector.h"
#include "app/hover_button.h"
#include "app/message_text_view.h"
#include "app/project_stats_view.h"
#include "app/session_stats_row.h"
#include "providers/claude/claude_project_provider.h"
#include "../event_loop.h"
#include "../git_repository.h"
#include "../one_core_global_pool.h"
#include "fake_commits.h"
#include "fake_panes.h"
#include "own_x_desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// A resolver whose answers the test sets per link, optionally held back until released.
struct Resolver {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = true;
    QHash<QString, std::optional<TranscriptLinks::Target>> answers; // by agent id
    std::atomic<std::size_t> messagesGiven = 0;                      // with the last lookup

    std::optional<TranscriptLinks::Target> resolve(const TranscriptLink &link)
    {
        std::unique_lock lock(mutex);
        if (link.toolUseId == QLatin1String("slow"))
            wake.wait(lock, [this] { return released; });
        return answers.value(link.agent.value_or(QString()));
    }
    void hold()
    {
        std::lock_guard lock(mutex);
        released = false;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TranscriptLink agentLink(const QString &agent, std::optional<QString> msgId = {}, std::optional<QString> toolUse = {})
{
    TranscriptLink link;
    link.agent = agent;
    link.msgId = std::move(msgId);
    link.toolUseId = std::move(toolUse);
    return link;
}

class MainSplitViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        parent = makePair(QStringLiteral("A"), folder.filePath(QStringLiteral("proj/A.jsonl")), QStringLiteral("/srv/app"));
        other = makePair(QStringLiteral("C"), folder.filePath(QStringLiteral("proj/C.jsonl")), QStringLiteral("/srv/other"));
        sidebar = new FakeSidebar;
        sidebar->rows = {parent, other};
        chat = new FakeChat;
        MainSplitView::Services services;
        services.resolve = [this](const TranscriptLink &link, const QString &, std::span<const ChatMessage> messages) {
            resolver.messagesGiven = messages.size();
            return resolver.resolve(link);
        };
        services.beep = [this] { ++beeps; };
        services.showAlert = [this](const QString &message, const QString &informative) {
            alerts.push_back(message);
            alertTexts.push_back(informative);
        };
        view = std::make_unique<MainSplitView>(sidebar, chat, services);
        view->onHistoryChanged = [this](bool canGoBack) { history.push_back(canGoBack); };
        subagentFile = folder.filePath(QStringLiteral("proj/A/subagents/agent-x.jsonl"));
        resolver.answers.insert(QStringLiteral("x"), TranscriptLinks::Target{subagentFile, QStringLiteral("Explorer")});
        resolver.answers.insert(QStringLiteral("self"), TranscriptLinks::Target{parent.first.filePath(), std::nullopt});
        resolver.answers.insert(QStringLiteral("peer"),
                                TranscriptLinks::Target{folder.filePath(QStringLiteral("-srv-peer/B.jsonl")), std::nullopt});
    }

    // Waits until that many lookups have finished.
    void waitForLookups(QSignalSpy &spy, int count)
    {
        while (spy.count() < count)
            ASSERT_TRUE(spy.wait(5000));
    }

    QTemporaryDir folder;
    std::pair<Agent::Session, Agent::Project> parent{makePair({}, {}, {})};
    std::pair<Agent::Session, Agent::Project> other{makePair({}, {}, {})};
    QString subagentFile;
    Resolver resolver;
    FakeSidebar *sidebar = nullptr;
    FakeChat *chat = nullptr;
    std::unique_ptr<MainSplitView> view;
    std::vector<bool> history;
    std::vector<QString> alerts;
    std::vector<QString> alertTexts;
    int beeps = 0;
};

TEST_F(MainSplitViewTest, SubagentJumpAndBackRestoreSessionTitleAndScrollPosition)
{
    sidebar->click(0);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);

    view->openTranscript(agentLink(QStringLiteral("x")));
    waitForLookups(finished, 1);
    ASSERT_TRUE(chat->shownKey());
    EXPECT_EQ(chat->shown->first.filePath(), subagentFile);
    EXPECT_EQ(chat->shown->first.id(), QStringLiteral("agent-x"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app — Explorer"));
    EXPECT_EQ(sidebar->silentClears, 1) << "a sub-agent's log has no sidebar row: the selection goes";
    EXPECT_EQ(history, std::vector<bool>{true});

    view->goBack();
    EXPECT_EQ(chat->shownKey(), parent.first.key());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));
    ASSERT_TRUE(chat->pendingAnchor);
    EXPECT_EQ(chat->pendingAnchor->first, parent.first.key());
    EXPECT_EQ(chat->pendingAnchor->second, chat->anchorNow);
    EXPECT_EQ(history, (std::vector<bool>{true, false}));
    EXPECT_FALSE(view->canGoBack());

    view->goBack();
    EXPECT_EQ(beeps, 1);
}

TEST_F(MainSplitViewTest, ALookupReadsTheMessagesTheChatHasLoaded)
{
    sidebar->click(0);
    chat->messages = std::make_shared<const std::vector<ChatMessage>>(
        std::vector{ChatMessage(QStringLiteral("m"), MessageRole::User, MessageContent::text(QStringLiteral("hi")))});
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    view->openTranscript(agentLink(QStringLiteral("x")));
    waitForLookups(finished, 1);
    EXPECT_EQ(resolver.messagesGiven, 1u);
}

TEST_F(MainSplitViewTest, IgnoresLinksItCannotOrNeedNotFollow)
{
    // The transcript already on screen: nothing happens, nothing is pushed.
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    view->openTranscript(agentLink(QStringLiteral("self")));
    waitForLookups(finished, 1);
    EXPECT_FALSE(view->canGoBack());
    EXPECT_EQ(chat->shows.size(), 1u);

    // A failed lookup alerts and changes nothing.
    view->openTranscript(agentLink(QStringLiteral("missing")));
    waitForLookups(finished, 2);
    EXPECT_EQ(alerts, std::vector<QString>{QStringLiteral("Couldn't find the agent's transcript")});
    EXPECT_FALSE(view->canGoBack());

    // Only Claude Code transcripts hold links to follow.
    const auto codex = makePair(QStringLiteral("X"), QStringLiteral("/tmp/x.jsonl"), QStringLiteral("/srv/x"),
                                Agent::ProviderType::Openai);
    view->show(codex.first, codex.second);
    const auto generation = view->linkGeneration();
    view->openTranscript(agentLink(QStringLiteral("x")));
    EXPECT_EQ(view->linkGeneration(), generation);
}

// The alert says what was missing: a sub-agent call that recorded its agent has no log for it; one that
// recorded none may well have its log in the session, only none could be matched to it.
TEST_F(MainSplitViewTest, ALinkThatFindsNothingSaysWhatWasMissing)
{
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    TranscriptLink unrecorded;
    unrecorded.toolUseId = QStringLiteral("toolu_01");
    TranscriptLink message;
    message.msgId = QStringLiteral("msg-9");
    message.peerName = QStringLiteral("reviewer");
    const struct {
        const char *name;
        TranscriptLink link;
        QString message;
        QString text;
    } cases[] = {
        {"a recorded agent", agentLink(QStringLiteral("missing"), std::nullopt, QStringLiteral("toolu_02")),
         QStringLiteral("Couldn't find the agent's transcript"),
         QStringLiteral("This session has no log for the agent missing. Older Claude Code versions didn't keep one, or "
                        "it was deleted.")},
        {"a call that recorded no agent", unrecorded, QStringLiteral("Couldn't find the agent's transcript"),
         QStringLiteral("The call recorded no sub-agent, and none of this session's sub-agent logs could be matched to "
                        "it.")},
        {"a message", message, QStringLiteral("Couldn't find the other session"),
         QStringLiteral("No session file on this computer logs this message (reviewer). It may have been deleted, or "
                        "kept under another Claude config folder.")},
    };
    int lookups = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        view->openTranscript(c.link);
        waitForLookups(finished, ++lookups);
        ASSERT_EQ(alerts.size(), std::size_t(lookups));
        EXPECT_EQ(alerts.back().toStdString(), c.message.toStdString());
        EXPECT_EQ(alertTexts.back().toStdString(), c.text.toStdString());
    }
}

TEST_F(MainSplitViewTest, OnlyTheNewestLookupNavigates)
{
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    resolver.hold();
    view->openTranscript(agentLink(QStringLiteral("x"), std::nullopt, QStringLiteral("slow")));
    view->openTranscript(agentLink(QStringLiteral("peer")));
    waitForLookups(finished, 1);
    resolver.release();
    waitForLookups(finished, 2);

    EXPECT_EQ(chat->shown->first.filePath(), folder.filePath(QStringLiteral("-srv-peer/B.jsonl")));
    EXPECT_EQ(view->historySize(), 1u);
}

// On one core a lookup on Qt's global pool would take its only thread, and the window's painting would wait for
// the lookup to end.
TEST_F(MainSplitViewTest, ALookupLeavesThePaintingThreadsFree)
{
    const OneCoreGlobalPool oneCore;
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    resolver.hold();
    view->openTranscript(agentLink(QStringLiteral("x"), std::nullopt, QStringLiteral("slow")));
    EXPECT_TRUE(oneCore.runsAFill());
    resolver.release();
    waitForLookups(finished, 1);
    EXPECT_EQ(chat->shown->first.filePath(), subagentFile);
}

TEST_F(MainSplitViewTest, ResultOfALookupIsDroppedWhenTheUserMovedOn)
{
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    resolver.hold();
    view->openTranscript(agentLink(QStringLiteral("x"), QStringLiteral("msg-1"), QStringLiteral("slow")));
    EXPECT_EQ(view->windowTitle(), MainSplitView::kLookingTitle);
    sidebar->click(1);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/other"));
    resolver.release();
    waitForLookups(finished, 1);

    EXPECT_EQ(chat->shownKey(), other.first.key());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/other")) << "only the placeholder title is put back";
    EXPECT_FALSE(view->canGoBack());
}

TEST_F(MainSplitViewTest, ASecondLookupNeverKeepsOrSavesThePlaceholderTitle)
{
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);

    // The second lookup starts while the first shows the placeholder and fails.
    resolver.hold();
    view->openTranscript(agentLink(QStringLiteral("x"), QStringLiteral("msg-1"), QStringLiteral("slow")));
    view->openTranscript(agentLink(QStringLiteral("missing"), QStringLiteral("msg-2")));
    waitForLookups(finished, 1);
    resolver.release();
    waitForLookups(finished, 2);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));

    // The same, with a second lookup that navigates: Back must bring the real title back.
    resolver.hold();
    view->openTranscript(agentLink(QStringLiteral("x"), QStringLiteral("msg-1"), QStringLiteral("slow")));
    view->openTranscript(agentLink(QStringLiteral("peer"), QStringLiteral("msg-3")));
    waitForLookups(finished, 3);
    resolver.release();
    waitForLookups(finished, 4);
    ASSERT_TRUE(view->canGoBack());
    EXPECT_EQ(chat->pendingMatch, chat->shown->first.key()) << "the chat scrolls to the message once loaded";
    view->goBack();
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));
}

TEST_F(MainSplitViewTest, ShowingTheSessionTheSidebarAlreadySelectsStillShowsItInTheChat)
{
    sidebar->click(0);
    // The chat took another session without the sidebar: its row is still selected.
    const auto loose = makePair(QStringLiteral("L"), folder.filePath(QStringLiteral("loose/L.jsonl")),
                                QStringLiteral("/srv/loose"));
    chat->show(loose.first, loose.second);
    ASSERT_EQ(sidebar->selected, parent.first.key());

    view->show(parent.first, parent.second);
    EXPECT_EQ(chat->shownKey(), parent.first.key());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));
}

TEST_F(MainSplitViewTest, ShowClearsTheHistoryAndPassesTheReveal)
{
    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    view->openTranscript(agentLink(QStringLiteral("x")));
    waitForLookups(finished, 1);
    ASSERT_TRUE(view->canGoBack());

    view->show(other.first, other.second, MainSplitView::Reveal{QStringLiteral("needle"), std::nullopt});
    EXPECT_FALSE(view->canGoBack());
    EXPECT_EQ(history.back(), false);
    EXPECT_EQ(chat->revealed, QStringLiteral("needle"));
    EXPECT_EQ(chat->shownKey(), other.first.key());
}

// A session that no sidebar row shows (its project is collapsed) leaves the selected row as it was; a click on
// that row, which changes no selection, shows what it stands for again. A click on the row of what is on
// screen changes nothing.
TEST_F(MainSplitViewTest, ARowShowsItsChatOrStatisticsAgainAfterASessionWithoutARowWasShown)
{
    const auto collapsed = makePair(QStringLiteral("L"), folder.filePath(QStringLiteral("proj/L.jsonl")),
                                    QStringLiteral("/srv/app"));
    sidebar->clickProject(parent.second);
    ASSERT_TRUE(view->isStatsShown());
    view->stats().onOpen(collapsed.first, parent.second); // a row of the statistics
    EXPECT_EQ(chat->shownKey(), collapsed.first.key());
    EXPECT_FALSE(view->isStatsShown());
    sidebar->clickProject(parent.second);
    EXPECT_TRUE(view->isStatsShown()) << "the project's row stayed selected and its click reported nothing";

    sidebar->clickProject(parent.second);
    EXPECT_TRUE(view->isStatsShown());

    sidebar->click(0);
    view->show(collapsed.first, collapsed.second);
    ASSERT_EQ(chat->shownKey(), collapsed.first.key());
    sidebar->click(0);
    EXPECT_EQ(chat->shownKey(), parent.first.key());
    const auto shows = chat->shows.size();
    sidebar->click(0);
    EXPECT_EQ(chat->shows.size(), shows) << "the chat on screen was loaded again";
}

TEST_F(MainSplitViewTest, ProjectSelectionShowsStatisticsAndShowingASessionHidesThem)
{
    view->show(other.first, other.second);
    sidebar->onProjectSelected(parent.second);
    EXPECT_TRUE(view->isStatsShown());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));
    sidebar->click(0);
    EXPECT_FALSE(view->isStatsShown());

    // The recents list keeps its session row selected while the projects list shows a project's statistics
    // over that same session's chat: a search hit for it takes the statistics away and reveals the hit.
    sidebar->onProjectSelected(parent.second);
    ASSERT_EQ(sidebar->selected, parent.first.key());
    const auto shows = chat->shows.size();
    view->show(parent.first, parent.second, MainSplitView::Reveal{QStringLiteral("needle"), std::nullopt});
    EXPECT_FALSE(view->isStatsShown());
    EXPECT_EQ(chat->shows.size(), shows) << "the chat under the statistics was loaded again, losing the hit";
    EXPECT_EQ(chat->revealed, QStringLiteral("needle"));
}

// A statistics row of a session whose own transcript is gone shows the sub-agent transcript that started
// first, as a link to it would, and Back returns to the statistics; once no sub-agent transcript opens any
// more, the row says so instead of opening an error.
TEST_F(MainSplitViewTest, AStatisticsRowWhoseTranscriptIsGoneShowsItsEarliestSubagent)
{
    const QString projectFolder = folder.filePath(QStringLiteral("-srv-app"));
    const QString subagents = projectFolder + QStringLiteral("/gone/subagents/");
    const auto &write = writeFile;
    const QByteArray prompt = R"(","message":{"role":"user","content":"look"}})" "\n";
    ASSERT_TRUE(write(subagents + QStringLiteral("agent-a.jsonl"),
                      R"({"type":"user","timestamp":"2026-03-02T10:00:00Z)" + prompt));
    ASSERT_TRUE(write(subagents + QStringLiteral("agent-b.jsonl"),
                      R"({"type":"user","timestamp":"2026-03-02T09:00:00Z)" + prompt));
    ASSERT_TRUE(write(subagents + QStringLiteral("agent-b.meta.json"), R"({"description":"Map the parser"})"));
    const auto project = makeClaudeProject(QStringLiteral("-srv-app"), QStringLiteral("/srv/app"), projectFolder, {}, true);
    view->resize(1200, 800);
    sidebar->onProjectSelected(project);
    ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return !view->stats().isLoading(); }, 10000));
    const auto rows = view->stats().sessionRows();
    ASSERT_EQ(rows.size(), 1u);

    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return chat->shown.has_value(); }, 10000));
    EXPECT_EQ(chat->shown->first.filePath(), subagents + QStringLiteral("agent-b.jsonl"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app — Subagent – Map the parser"));
    EXPECT_FALSE(view->isStatsShown());
    ASSERT_TRUE(view->canGoBack());

    view->goBack();
    EXPECT_TRUE(view->isStatsShown());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("/srv/app"));
    EXPECT_EQ(sidebar->selectedProject, QStringLiteral("/srv/app"));
    EXPECT_EQ(view->stats().sessionRows(), rows) << "the statistics as they were, not read again";
    EXPECT_FALSE(view->canGoBack());

    ASSERT_TRUE(QDir(projectFolder + QStringLiteral("/gone")).removeRecursively());
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    waitForLookups(finished, 1);
    EXPECT_TRUE(rows[0]->isUnavailable());
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(view->isStatsShown());
    EXPECT_EQ(chat->shows.size(), 1u);
}

// Wherever a chat or the statistics come on screen from, the keys end where the user reads: a chat opened from a
// statistics row (clicked or pressed, its transcript there or gone), from a search hit or a live session, through a
// link or Back takes them, and so do the statistics Back returns to. The sidebar keeps them for its arrows, and a
// field keeps them while the user types in it. Hidden with the keys, the statistics used to hand them to the next
// control of the window, the sidebar's filter button, whose Space opened the agent filter.
TEST_F(MainSplitViewTest, TheKeysGoWhereTheUserReads)
{
    const QString projectFolder = folder.filePath(QStringLiteral("-srv-app"));
    const QByteArray prompt = R"({"type":"user","timestamp":"2026-03-02T09:00:00Z","message":{"role":"user","content":"look"}})" "\n";
    ASSERT_TRUE(writeFile(projectFolder + QStringLiteral("/kept.jsonl"), prompt));
    ASSERT_TRUE(writeFile(projectFolder + QStringLiteral("/gone/subagents/agent-a.jsonl"), prompt));
    const Agent::Session kept(QStringLiteral("look"), QStringLiteral("kept"), projectFolder + QStringLiteral("/kept.jsonl"),
                              QStringLiteral("-srv-app"), Date(1000), Agent::ProviderType::Claude);
    const auto project = makeClaudeProject(QStringLiteral("-srv-app"), QStringLiteral("/srv/app"), projectFolder, {kept}, true);

    // In the keyboard's order as in the window: the sidebar with its filter field, the chat, the statistics, then
    // the title row's filter button.
    sidebar->setFocusPolicy(Qt::StrongFocus);
    auto *filterField = new QLineEdit(sidebar);
    QWidget::setTabOrder(sidebar, filterField);
    chat->setFocusPolicy(Qt::StrongFocus);
    auto *filterButton = new QToolButton(view.get());
    filterButton->setFocusPolicy(Qt::StrongFocus);
    view->resize(1200, 800);
    view->QWidget::show();
    view->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == view.get(); }));
    QWidget *const statsKeys = &view->stats().scrollArea();
    const auto keysAt = [] {
        const QWidget *focused = QApplication::focusWidget();
        return std::string(focused ? focused->metaObject()->className() : "nothing");
    };
    // A click on the project's row, which gives its list the keys.
    const auto showStatsRows = [&] {
        sidebar->setFocus(Qt::MouseFocusReason);
        sidebar->clickProject(project);
        EXPECT_TRUE(view->isStatsShown());
        EXPECT_TRUE(pumpUntil([&] { return !view->stats().isLoading(); }));
        std::pair<SessionStatsRow *, SessionStatsRow *> rows; // the kept session's, the gone one's
        for (SessionStatsRow *row : view->stats().sessionRows())
            (row->toolTip() == ProjectStatsView::kEarliestSubagentToolTip ? rows.second : rows.first) = row;
        EXPECT_TRUE(rows.first && rows.second);
        return rows;
    };

    sidebar->setFocus(Qt::MouseFocusReason);
    sidebar->click(0);
    EXPECT_EQ(QApplication::focusWidget(), sidebar) << keysAt();
    auto rows = showStatsRows();
    ASSERT_TRUE(rows.first && rows.second);
    EXPECT_EQ(QApplication::focusWidget(), sidebar) << keysAt();

    QTest::mouseClick(rows.first, Qt::LeftButton);
    ASSERT_EQ(chat->shownKey(), kept.key());
    EXPECT_EQ(QApplication::focusWidget(), chat) << "clicked statistics row: " << keysAt();

    rows = showStatsRows();
    ASSERT_TRUE(rows.first);
    rows.first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows.first, Qt::Key_Space);
    ASSERT_EQ(chat->shownKey(), kept.key());
    EXPECT_FALSE(view->isStatsShown());
    EXPECT_EQ(QApplication::focusWidget(), chat) << "pressed statistics row: " << keysAt();

    rows = showStatsRows();
    ASSERT_TRUE(rows.second);
    QTest::mouseClick(rows.second, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return chat->shown && chat->shown->first.id() == QStringLiteral("agent-a"); }));
    EXPECT_EQ(QApplication::focusWidget(), chat) << "statistics row of a gone transcript: " << keysAt();
    view->goBack();
    ASSERT_TRUE(view->isStatsShown());
    EXPECT_EQ(QApplication::focusWidget(), statsKeys) << "the statistics Back returned to: " << keysAt();

    // A link clicked in the chat's text, then Back from wherever the keys went meanwhile.
    sidebar->setFocus(Qt::MouseFocusReason);
    sidebar->click(0);
    chat->setFocus(Qt::MouseFocusReason);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    view->openTranscript(agentLink(QStringLiteral("x")));
    waitForLookups(finished, 1);
    ASSERT_EQ(chat->shown->first.filePath(), subagentFile);
    EXPECT_EQ(QApplication::focusWidget(), chat) << "link: " << keysAt();
    sidebar->setFocus(Qt::MouseFocusReason);
    view->goBack();
    ASSERT_EQ(chat->shownKey(), parent.first.key());
    EXPECT_EQ(QApplication::focusWidget(), chat) << "the chat Back returned to: " << keysAt();

    // A search hit or a live session; the chat covered by the statistics gives them its keys.
    sidebar->setFocus(Qt::MouseFocusReason);
    view->show(other.first, other.second);
    EXPECT_EQ(QApplication::focusWidget(), chat) << "search hit: " << keysAt();
    sidebar->onProjectSelected(project);
    EXPECT_EQ(QApplication::focusWidget(), statsKeys) << "statistics over the chat: " << keysAt();
    filterField->setFocus(Qt::MouseFocusReason);
    view->show(parent.first, parent.second);
    EXPECT_EQ(chat->shownKey(), parent.first.key());
    EXPECT_EQ(QApplication::focusWidget(), filterField) << "typing in a field: " << keysAt();

    // A pane closed with the keys gives them to the pane in front, not to the next control of the window: the
    // sidebar collapsed over the chat or the statistics, the commit inspector closed.
    sidebar->setFocus(Qt::MouseFocusReason);
    view->toggleSidebar();
    EXPECT_EQ(QApplication::focusWidget(), chat) << "sidebar collapsed: " << keysAt();
    view->toggleSidebar();
    rows = showStatsRows();
    view->toggleSidebar();
    EXPECT_EQ(QApplication::focusWidget(), statsKeys) << "sidebar collapsed over the statistics: " << keysAt();
    view->toggleSidebar();
    if (GitRepository::available()) {
        GitRepository repository;
        repository.init();
        repository.write(QStringLiteral("a.txt"), "a\n");
        const QString sha = repository.commitAll(QStringLiteral("root"));
        QSignalSpy loaded(&view->commitInspector(), &CommitInspector::loadFinished);
        view->openCommit(sha, repository.path());
        ASSERT_TRUE(loaded.wait(20000));
        CommitFileList &files = view->commitInspector().filesList();
        ASSERT_TRUE(files.isVisible());
        QTest::mouseClick(files.viewport(), Qt::LeftButton, {}, files.visualRect(files.model()->index(0, 0)).center());
        ASSERT_EQ(QApplication::focusWidget(), &files) << keysAt();
        QTest::mouseClick(&view->commitInspector().closeButton(), Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), statsKeys) << "commit inspector closed: " << keysAt();
    }
}

// The same on a real X server, with openbox and with no window manager.
TEST(WindowManager, TheKeysGoWhereTheUserReads)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    for (const auto manager : {WithWindowManager::None, WithWindowManager::Openbox}) {
        SCOPED_TRACE(manager == WithWindowManager::None ? "no window manager" : "openbox");
        if (manager == WithWindowManager::Openbox && openbox.isEmpty())
            GTEST_SKIP() << "openbox is not installed: checked with no window manager only";
        const ChildRun run = runOnOwnXServer("MainSplitViewTest.TheKeysGoWhereTheUserReads", manager, openbox);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    }
}

TEST_F(MainSplitViewTest, CommitInspectorOpensWideOnlyWhenTheChatKeepsRoom)
{
    EXPECT_TRUE(view->isCommitInspectorCollapsed());
    view->resize(1600, 700);
    view->QWidget::show(); // lay the splitter out
    view->openCommit(QStringLiteral("0123456789abcdef"), QStringLiteral("/srv/app"));
    EXPECT_FALSE(view->isCommitInspectorCollapsed());
    EXPECT_EQ(view->commitInspector().sha(), QStringLiteral("0123456789abcdef"));
    const int wide = view->splitter().sizes().value(2);
    EXPECT_GE(wide, 600);
    view->commitInspector().onClose();
    EXPECT_TRUE(view->isCommitInspectorCollapsed());

    // Too narrow to widen: the inspector comes back at the width it had (as far as the chat keeps its
    // minimum), not at its minimum, and the sidebar keeps its width.
    view->resize(1100, 700);
    QCoreApplication::processEvents();
    const int sidebarWidth = view->splitter().sizes().value(0);
    view->openCommit(QStringLiteral("fedcba"), QStringLiteral("/srv/app"));
    QCoreApplication::processEvents();
    const auto sizes = view->splitter().sizes();
    EXPECT_EQ(sizes.value(0), sidebarWidth);
    EXPECT_GE(sizes.value(1), 400);
    EXPECT_GT(sizes.value(2), 320);
    EXPECT_LT(sizes.value(2), wide);
}

TEST_F(MainSplitViewTest, LinkClicksInAMessageReachTheSplitView)
{
    const OneKnownCommit commit;
    MessageTextServices services = MessageTextServices::defaults();
    services.commitLink = [&](const QUrl &url) { return CommitLink::fromUrl(url, commit.known); };
    MessageTextServices::setCurrent(services);
    const auto restore = qScopeGuard([] { MessageTextServices::setCurrent(MessageTextServices::defaults()); });
    auto *message = new MessageTextView(new QWidget(chat)); // a row inside the chat

    message->activateLink(commit.link(QStringLiteral("c0ffee1c0ffee1c0ffee1c0ffee1c0ffee1c0ff0")));
    EXPECT_TRUE(view->isCommitInspectorCollapsed()) << "a commit git did not confirm opens nothing";
    message->activateLink(commit.link());
    EXPECT_FALSE(view->isCommitInspectorCollapsed());
    EXPECT_EQ(view->commitInspector().sha(), OneKnownCommit::kSha);

    sidebar->click(0);
    QSignalSpy finished(view.get(), &MainSplitView::linkLookupFinished);
    message->activateLink(TranscriptLinks::url(agentLink(QStringLiteral("x")))->toString());
    waitForLookups(finished, 1);
    EXPECT_EQ(chat->shown->first.filePath(), subagentFile);
    EXPECT_TRUE(view->canGoBack());
}

TEST(MainSplitView, MessageMentionsAnIdThroughALinkOrAToolResult)
{
    const auto blocks = [](std::vector<ContentBlock> list) {
        return ChatMessage(QStringLiteral("m"), MessageRole::Tool, MessageContent::blocks(std::move(list)));
    };
    ContentBlock linked;
    linked.type = QStringLiteral("text");
    linked.link = TranscriptLink{};
    linked.link->msgId = QStringLiteral("id-1");
    ContentBlock result;
    result.type = QStringLiteral("tool_result");
    result.content = MessageContent::text(QStringLiteral("sent as id-2 to the team"));
    ContentBlock serverResult = result;
    serverResult.type = QStringLiteral("server_tool_result");
    ContentBlock serverResultWithId = serverResult;
    serverResultWithId.toolUseId = QStringLiteral("t");

    EXPECT_TRUE(MainSplitView::messageMentions(blocks({linked}), QStringLiteral("id-1")));
    EXPECT_TRUE(MainSplitView::messageMentions(blocks({result}), QStringLiteral("id-2")));
    EXPECT_FALSE(MainSplitView::messageMentions(blocks({serverResult}), QStringLiteral("id-2")))
        << "a *_tool_result counts only with a tool-use id";
    EXPECT_TRUE(MainSplitView::messageMentions(blocks({serverResultWithId}), QStringLiteral("id-2")));
    EXPECT_FALSE(MainSplitView::messageMentions(blocks({linked, result}), QStringLiteral("id-3")));
}

} // namespace
