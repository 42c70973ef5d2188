/*
 * Runs the sidebar without loader threads, timers or a real desktop: the fixture fills each of its
 * services with a function that records the call or hands control to the test. A test feeds lists
 * in through firstSink or refresher().apply(), lets queued events run with settle(), and then
 * reads the models, the selection and the recorded callbacks. The mode, the agent filter, the live
 * sessions and the clipboard are shared by the process, so SetUp() resets them. Later tests put
 * the sidebar in a split view with a chat to follow focus and clicks.
 */
#include "app/sidebar_view.h"

#include "app/agent_filter_popover.h"
#include "app/desktop_alerts.h"
#include "app/main_split_view.h"
#include "app/mode_segmented_control.h"
#include "app/sidebar_tree.h"
#include "base/user_defaults.h"
#include "live/session_activity.h"
#include "model/agent_filter.h"
#include "platform/workspace.h"
#include "../event_loop.h"
#include "fake_panes.h"
#include "own_x_desktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;

// The id also makes the title and the path: "w2" gives "about w2" and /store/w2.jsonl. Filter
// tests match against such texts, so a change here can change which rows they find. A larger date
// is a newer session.
Session session(const QString &id, double date, ProviderType type = ProviderType::Claude)
{
    return Session(QStringLiteral("about ") + id, id, "/store/" + id + ".jsonl", QStringLiteral("p"), Date(date), type);
}

Project project(const QString &path, std::vector<Session> sessions)
{
    return Project(path, path, nullptr, std::move(sessions), true);
}

// Projects are ordered by their newest session. With the default, web (50) comes before api (40),
// and the recents read w2, a1, w1. With 35 or 30 for webDate, w2 falls behind a1: api comes first
// and the recents read a1, w2, w1. Tests that index into the result, such as sampleList()[0] for
// web, rely on the default.
std::vector<Project> sampleList(double webDate = 50)
{
    return DataLoader::ordered({project("/home/u/web", {session("w2", webDate), session("w1", 10, ProviderType::Openai)}),
                                project("/home/u/api", {session("a1", 40, ProviderType::Gemini)})});
}

// The second round takes in events that were queued while the first one ran.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct FakeWorkspace final : Workspace {
    QStringList opened;
    bool answers = true; // false: no file manager on this desktop
    // The comma expression records the request and then returns answers, so a refused request is
    // in the list too. The prefixes below tell an item from a folder.
    bool openUrl(const QUrl &url) override { return opened.append(url.toString()), answers; }
    bool showItem(const QString &path) override { return opened.append("item " + path), answers; }
    bool openFolder(const QString &path) override { return opened.append("folder " + path), answers; }
    void beep() override {}
};

// Kept together so that "selected = {}" forgets both lists at once, usually right after a test's
// own select().
struct Selected {
    QStringList sessions;
    QStringList projects;
};

// Holds what the sidebar's services record. The service functions capture this fixture, so a
// sidebar and the sinks it hands out must not be used after the test body ends.
class SidebarViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without these resets a mode, a disabled agent or a live session left by one test would
        // change the rows or menus of the next.
        UserDefaults::standard().remove(UserDefaultsKeys::sidebarMode);
        AgentFilter::shared().setDisabled({});
        AgentFilter::shared().save();
        SessionActivity::shared().apply({});
        QApplication::clipboard()->clear();
    }

    // A sidebar over fake loads: the test hands it each update.
    std::unique_ptr<SidebarView> makeSidebar(SidebarMode mode = SidebarMode::Recents,
                                             std::function<Date()> now = [] { return Date(1000); })
    {
        // Stored before the sidebar is built, which starts in the stored mode.
        UserDefaults::standard().setInteger(UserDefaultsKeys::sidebarMode, qint64(mode));
        SidebarView::Services services;
        services.home = QStringLiteral("/home/u");
        // Nothing is loaded here: the sink is kept, and the test plays the loader by calling it. A
        // second makeSidebar() replaces the sink, so updates then go to the newer sidebar.
        services.firstLoad = [this](DataLoader::Sink sink) { firstSink = std::move(sink); };
        // Runs the task on the spot, so most tests need no thread. With holdRowTasks set, the task
        // waits until the test runs it.
        services.makeRows = [this](std::function<void()> task) {
            if (holdRowTasks)
                heldRowTasks.push_back(std::move(task));
            else
                task();
        };
        // Each call takes a copy of published as it is at that moment, so a test has to fill it
        // before it reports the first load as finished.
        services.publishedProjects = [this] { return std::make_shared<const std::vector<Project>>(published); };
        // Keeps which agents the refresh is for and drops the sink. The test delivers the outcome
        // itself through refresher().apply().
        services.refreshLoad = [this](SidebarRefresher::Changed changed, DataLoader::Sink) {
            refreshLoads.push_back(std::move(changed));
        };
        services.clock.now = std::move(now);
        // Drops the callback, so no delay ever ends by itself: a refresh's cooldown is over when
        // the test calls cooldownEnded().
        services.clock.after = [](double, std::function<void()>) {};
        services.isWatching = [] { return true; };
        // Compares addresses: a notification counts as the shared watcher's when its sender is
        // this very QObject.
        services.isSharedWatcher = [this](const QVariant &sender) { return sender.value<QObject *>() == &watcher; };
        // Records how many projects were handed over, not which: the sample list counts as 2.
        services.indexProjects = [this](std::span<const Project> projects) { indexed.push_back(projects.size()); };
        services.indexStoresChanged = [this](std::span<const QString> paths) {
            storesChanged.append(QStringList(paths.begin(), paths.end()));
        };
        services.workspace = workspace;
        services.showInfo = [this](QWidget *, const Session &s, const Project &) { infoShown << s.id(); };
        services.resume = [this](const Session &s, const Project &) { resumed << s.id(); };
        services.showAlert = [this](const Alert &alert) { alerts << alert.message + " | " + alert.informative; };
        auto view = std::make_unique<SidebarView>(std::move(services));
        // The project's path is noted along with the id, so a session reported with the wrong
        // project shows up.
        view->onSessionSelected = [this](const Session &s, const Project &p) {
            selected.sessions << s.id() + "@" + p.path;
        };
        view->onProjectSelected = [this](const Project &p) { selected.projects << p.path; };
        // A fixed size and a shown view give the rows real positions, which the clicks, the menus
        // and the scroll checks need.
        view->resize(320, 600);
        view->show();
        return view;
    }

    // The first load delivers the list and ends.
    std::unique_ptr<SidebarView> loadedSidebar(SidebarMode mode = SidebarMode::Recents)
    {
        auto view = makeSidebar(mode);
        // The index takes its list from published when the load finishes, so it is filled first.
        published = sampleList();
        firstSink.update({1, sampleList()});
        firstSink.finished(1);
        settle();
        // Forgets the indexing caused by the first load, so that a test sees only what its own
        // refreshes cause.
        indexed.clear();
        return view;
    }

    // Writes the current list as text: a session as "w2", a project with its sessions as
    // "/home/u/web[w2 w1]". It reads the model and not the tree, so the sessions of a collapsed
    // project are listed as well.
    static QStringList rows(SidebarView &view)
    {
        QStringList result;
        const SidebarModel &model = view.model(view.mode());
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            if (const auto *p = model.projectNode(index)) {
                QStringList children;
                for (int child = 0; child < model.rowCount(index); ++child)
                    children << model.sessionNode(model.index(child, 0, index))->session.id();
                result << p->project.path + "[" + children.join(' ') + "]";
            } else {
                result << model.sessionNode(index)->session.id();
            }
        }
        return result;
    }

    // Gives the project's path or the session's id, and an empty string when nothing is selected.
    // It asks the selection and not the current index, which tests check separately.
    static QString selectedRow(SidebarView &view)
    {
        const QModelIndexList list = view.currentTree().selectionModel()->selectedRows();
        if (list.isEmpty())
            return {};
        const SidebarModel &model = view.model(view.mode());
        if (const auto *p = model.projectNode(list.first()))
            return p->project.path;
        return model.sessionNode(list.first())->session.id();
    }

    // Fills a menu for the middle of the row without opening it; separators become "-". The row
    // has to be laid out in the tree, because one inside a collapsed project has no rectangle to
    // aim at.
    static QStringList menuTitles(SidebarView &view, const QModelIndex &index)
    {
        QMenu menu;
        view.fillContextMenu(menu, view.currentTree().visualRect(index).center());
        QStringList titles;
        for (QAction *action : menu.actions())
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    // Returns as soon as the item is triggered. A title that is not in the menu counts as a test
    // failure but does not stop the test.
    static void trigger(SidebarView &view, const QModelIndex &index, const QString &title)
    {
        QMenu menu;
        view.fillContextMenu(menu, view.currentTree().visualRect(index).center());
        for (QAction *action : menu.actions()) {
            if (action->text() == title)
                return action->trigger();
        }
        ADD_FAILURE() << "no menu item " << title.toStdString();
    }

    DataLoader::Sink firstSink;
    bool holdRowTasks = false; // the tasks that make the first load's rows wait in heldRowTasks
    std::vector<std::function<void()>> heldRowTasks;
    std::vector<Project> published;
    std::vector<SidebarRefresher::Changed> refreshLoads;
    // Its address alone matters: the sender the sidebar is to accept as the shared watcher.
    QObject watcher;
    std::vector<std::size_t> indexed;
    QList<QStringList> storesChanged;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    QStringList infoShown;
    QStringList resumed;
    QStringList alerts;
    Selected selected;
};

TEST_F(SidebarViewTest, FirstLoadShowsEveryUpdateAndIndexesThePublishedList)
{
    auto view = makeSidebar();
    QSignalSpy finished(view.get(), &SidebarPane::firstLoadFinished);
    // The first update carries api alone, the second both projects: each must reach the rows while
    // the load is still going on.
    firstSink.update({1, {sampleList()[1]}});
    settle();
    EXPECT_EQ(rows(*view), QStringList({"a1"}));
    firstSink.update({1, sampleList()});
    settle();
    EXPECT_EQ(rows(*view), QStringList({"w2", "a1", "w1"}));
    EXPECT_FALSE(view->hasFinishedFirstLoad());

    // A refresh of a later scan was applied meanwhile: the first load's older update is dropped.
    view->refresher().appliedScan = 3;
    firstSink.update({2, {}});
    settle();
    EXPECT_EQ(rows(*view), QStringList({"w2", "a1", "w1"}));

    published = sampleList();
    firstSink.finished(2);
    settle();
    // The 2 comes from published. Had the dropped update of scan 2 been indexed, the size would be
    // 0.
    EXPECT_EQ(indexed, std::vector<std::size_t>{2});
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(view->hasFinishedFirstLoad());
    // The end of the first load selects nothing and opens nothing.
    EXPECT_TRUE(selected.sessions.isEmpty());
    // Only the shown list was built; the other is rebuilt when it is shown.
    EXPECT_TRUE(view->isStale(SidebarMode::Projects));
    EXPECT_FALSE(view->isStale(SidebarMode::Recents));
}

// The loader hands over a whole list every 0.4 s: on a loaded machine the main thread may get to them slower than
// they come. Only the newest waiting one is built and shown.
TEST_F(SidebarViewTest, OnlyTheNewestOfTheFirstLoadsWaitingListsIsShown)
{
    auto view = makeSidebar();
    QSignalSpy inserted(&view->model(SidebarMode::Recents), &QAbstractItemModel::rowsInserted);
    const std::vector<Project> full = sampleList();
    // No event runs between the three updates, so all of them are waiting when settle() starts.
    firstSink.update({1, {full[1]}});
    firstSink.update({1, {full[0]}});
    firstSink.update({1, full});
    settle();
    EXPECT_EQ(rows(*view), QStringList({"w2", "a1", "w1"}));
    // Building each list in turn would insert rows more than once; a single insertion shows that
    // the first two were passed over.
    EXPECT_EQ(inserted.size(), 1);
}

// Making the rows of a list of tens of thousands of new sessions takes seconds on a loaded machine, during which
// a key pressed (Quit) would wait if the main thread made them: they are made on a thread of their own, and the
// main thread shows the list once they are. The first load counts as finished only then.
TEST_F(SidebarViewTest, AFirstLoadListIsShownOnceItsRowsAreMadeAndFinishesThen)
{
    // Set before the first update, since makeRows looks at it when a task is handed over.
    holdRowTasks = true;
    auto view = makeSidebar(SidebarMode::Projects);
    QSignalSpy finished(view.get(), &SidebarPane::firstLoadFinished);
    firstSink.update({1, sampleList()});
    firstSink.finished(1);
    settle();
    EXPECT_TRUE(rows(*view).isEmpty());
    // finished(1) has arrived, but the signal waits for the rows: a listener may take it that the
    // list is on screen.
    EXPECT_EQ(finished.size(), 0);

    ASSERT_EQ(heldRowTasks.size(), 1u);
    // Runs the task away from the main thread, as in real use. After join() the rows are made but
    // not yet shown; settle() lets the main thread take them up.
    std::thread(heldRowTasks.front()).join();
    settle();
    EXPECT_EQ(rows(*view), QStringList({"/home/u/web[w2 w1]", "/home/u/api[a1]"}));
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(SidebarViewTest, ASidebarGoneBeforeItsFirstLoadEndsStillHasTheListIndexed)
{
    auto view = makeSidebar();
    // The sink outlives the view, so the calls below must neither touch the destroyed sidebar nor
    // skip the indexing, which does not depend on it.
    view.reset();
    published = sampleList();
    firstSink.update({1, sampleList()});
    firstSink.finished(1);
    settle();
    EXPECT_EQ(indexed, std::vector<std::size_t>{2});
}

TEST_F(SidebarViewTest, ARefreshThatChangesNothingTouchesNeitherTheRowsNorTheIndex)
{
    auto view = loadedSidebar();
    QSignalSpy inserted(&view->model(SidebarMode::Recents), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&view->model(SidebarMode::Recents), &QAbstractItemModel::dataChanged);
    QSignalSpy moved(&view->model(SidebarMode::Recents), &QAbstractItemModel::rowsMoved);

    view->refresher().refresh();
    // A newer scan with equal contents: the three spies cover each way a row could be touched, and
    // the index is not asked again either.
    view->refresher().apply(DataLoader::Update{2, sampleList()});
    EXPECT_EQ(inserted.size() + changed.size() + moved.size(), 0);
    EXPECT_TRUE(indexed.empty());

    // A refresh is followed by a cooldown; ending it lets the next refresh() start at once.
    view->refresher().cooldownEnded();
    view->refresher().refresh();
    view->refresher().apply(DataLoader::Update{3, sampleList(35)}); // w2 is older than a1 now: it moves below it
    EXPECT_EQ(rows(*view), QStringList({"a1", "w2", "w1"}));
    // A refresh must edit the rows and not rebuild them: one move for w2, one data change for its
    // new date of 35, and no insertion.
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(inserted.size(), 0);
    // A single call with both projects, from the refresh that did change something.
    EXPECT_EQ(indexed, std::vector<std::size_t>{2});
}

TEST_F(SidebarViewTest, SelectionFollowsItsSessionAndNeverCallsBackOnItsOwn)
{
    auto view = loadedSidebar();
    // Keys are taken from a fresh sampleList(): they identify the session by value, not by the
    // object the sidebar holds.
    const SessionKey w2 = sampleList()[0].sessions[0].key();

    EXPECT_TRUE(view->select(w2));
    EXPECT_EQ(selected.sessions, QStringList({"w2@/home/u/web"}));
    // Already selected: true, and no second callback.
    EXPECT_TRUE(view->select(w2));
    EXPECT_EQ(selected.sessions.size(), 1);

    // A refresh that moves the selected session keeps it selected, silently.
    view->refresher().refresh();
    view->refresher().apply(DataLoader::Update{2, sampleList(35)});
    EXPECT_EQ(selectedRow(*view), "w2");
    // The order is now a1, w2, w1, so the selection went with w2 from row 0 to row 1.
    EXPECT_EQ(view->currentTree().selectionModel()->selectedRows().first().row(), 1);

    // A refresh that removes it leaves no selection (not the row that took its place) and raises no
    // callback: the chat keeps what it shows, and no row claims to be it.
    auto list = sampleList();
    // Removes w2, the newest session of web, and so the selected row.
    list[0].sessions.erase(list[0].sessions.begin());
    view->refresher().cooldownEnded();
    view->refresher().refresh();
    view->refresher().apply(DataLoader::Update{3, list});
    EXPECT_EQ(rows(*view), QStringList({"a1", "w1"}));
    EXPECT_EQ(selectedRow(*view), QString());
    // The current index has to go as well, or the arrow keys would start from a row that took the
    // place of the old one.
    EXPECT_FALSE(view->currentTree().currentIndex().isValid());
    EXPECT_EQ(selected.sessions.size(), 1);

    // Hidden by the filter: not found, and nothing changes.
    view->filterField().setText(QStringLiteral("API"));
    // The filter is kept in lower case, so "API" finds /home/u/api.
    EXPECT_EQ(view->dataSource().filterText(), "api");
    // w1 belongs to /home/u/web, which the filter hides, so there is no row to select.
    EXPECT_FALSE(view->select(sampleList()[0].sessions[1].key()));
    EXPECT_EQ(rows(*view), QStringList({"a1"}));
    EXPECT_EQ(selected.sessions.size(), 1);
}

// Every way a selected row can go: none may select another row, scroll the list or raise a callback.
TEST_F(SidebarViewTest, ASelectedRowThatGoesAwayLeavesNoSelection)
{
    // Forty projects with one session each, dated 1000 down to 961, so that the order equals the
    // index: many[20] holds s20.
    std::vector<Project> many;
    for (int index = 0; index < 40; ++index) {
        const QString id = QStringLiteral("s%1").arg(index);
        many.push_back(project("/home/u/p" + id, {session(id, 1000 - index)}));
    }
    many = DataLoader::ordered(std::move(many));
    // Drops the whole project, because s20 is its only session.
    const auto without = [&](const QString &id) {
        auto list = many;
        std::erase_if(list, [&](const Project &p) { return p.sessions.front().id() == id; });
        return list;
    };
    const QString chosen = QStringLiteral("s20");
    const SessionKey chosenKey = many[20].sessions.front().key();
    struct Case {
        const char *name;
        std::function<void(SidebarView &)> removeChosen;
    };
    const Case cases[] = {
        {"the first load's next update", [&](SidebarView &) { firstSink.update({1, without(chosen)}); }},
        {"a refresh",
         [&](SidebarView &view) {
             view.refresher().refresh();
             view.refresher().apply(DataLoader::Update{5, without(chosen)});
         }},
        {"a filter keystroke", [&](SidebarView &view) { view.filterField().setText(QStringLiteral("ps1")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeSidebar();
        firstSink.update({1, many});
        settle();
        ASSERT_TRUE(view->select(chosenKey));
        // select() raised a callback for s20; clearing it here leaves whatever the removal raises
        // by itself.
        selected = {};
        SidebarTree &tree = view->currentTree();
        const int scrolled = tree.verticalScrollBar()->value();
        c.removeChosen(*view);
        settle();
        EXPECT_FALSE(rows(*view).contains(chosen));
        EXPECT_EQ(selectedRow(*view), QString());
        EXPECT_FALSE(tree.currentIndex().isValid());
        EXPECT_TRUE(selected.sessions.isEmpty() && selected.projects.isEmpty());
        // The first load and the refresh leave 39 rows. The filter "ps1" leaves 11, ps1 and ps10
        // to ps19; that shorter list starts from its top, so its scroll position is not compared.
        if (rows(*view).size() > 20) {
            EXPECT_EQ(tree.verticalScrollBar()->value(), scrolled) << "the list must not scroll";
        }
        // The list shows nothing selected, so a click on any row opens it.
        const QModelIndex first = view->model(SidebarMode::Recents).index(0, 0);
        // The list may still be scrolled to where s20 was, and a click needs the first row inside
        // the viewport.
        tree.scrollTo(first);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(first).center());
        EXPECT_EQ(selected.sessions.size(), 1);
    }

    // A reload that keeps the selected row does not scroll to it either.
    auto view = makeSidebar();
    firstSink.update({1, many});
    settle();
    ASSERT_TRUE(view->select(chosenKey));
    SidebarTree &tree = view->currentTree();
    tree.verticalScrollBar()->setValue(0);
    // Each project path contains an "s", so the filter rebuilds the list but keeps all the rows,
    // with s20 still selected.
    view->filterField().setText(QStringLiteral("s"));
    EXPECT_EQ(selectedRow(*view), chosen);
    EXPECT_EQ(tree.verticalScrollBar()->value(), 0);
}

// Beside the rounded selection (inset 6 px from the row's sides) nothing is drawn: the date ends inside it.
TEST_F(SidebarViewTest, TheSelectedRowsDateStaysInsideItsHighlight)
{
    auto view = makeSidebar();
    auto list = sampleList();
    // A title of 200 letters fills the row, so the text presses against the date. The id and the
    // provider are unchanged, so the key from sampleList() still finds the row.
    list[0].sessions[0] = Session(QString(200, u'x'), QStringLiteral("w2"), QStringLiteral("/store/w2.jsonl"),
                                  QStringLiteral("p"), Date(50), ProviderType::Claude);
    firstSink.update({1, DataLoader::ordered(std::move(list))});
    settle();
    ASSERT_TRUE(view->select(sampleList()[0].sessions[0].key()));
    SidebarTree &tree = view->currentTree();
    view->filterField().setFocus(); // no focus ring around the list
    const QRect row = tree.visualRect(view->model(SidebarMode::Recents).index(0, 0));
    // Widget coordinates index this image directly, which holds at a device pixel ratio of 1.
    const QImage image = tree.viewport()->grab().toImage();
    const int width = image.width();
    // The outermost pixel of the row's top line lies outside the highlight and gives the colour
    // the whole strip must have.
    const QRgb background = image.pixel(width - 1, row.top());
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = width - SidebarTree::kSelectionInset; x < width; ++x)
            ASSERT_EQ(image.pixel(x, y), background) << x << "," << y;
    }
    // The date is drawn, just short of the highlight's edge: its last letters differ from the highlight.
    const QRgb highlight = image.pixel(width - SidebarTree::kSelectionInset - 1, row.center().y());
    bool ink = false;
    // Four lines at the top and bottom are left out: the rounded corners show the background
    // there, which would pass for ink.
    for (int y = row.top() + 4; y <= row.bottom() - 4; ++y) {
        for (int x = width - SidebarTree::kSelectionInset - 14; x < width - SidebarTree::kSelectionInset; ++x)
            ink = ink || image.pixel(x, y) != highlight;
    }
    EXPECT_TRUE(ink);
}

// Only a left click and the arrow keys choose what is open. The right button opens the clicked row's menu;
// the middle, back and forward buttons do nothing: on a session or a project row, or a project's arrow,
// clicked or double-clicked.
TEST_F(SidebarViewTest, OnlyALeftClickChoosesARow)
{
    for (const SidebarMode mode : {SidebarMode::Recents, SidebarMode::Projects}) {
        SCOPED_TRACE(int(mode));
        auto view = loadedSidebar(mode);
        const SidebarModel &model = view->model(mode);
        SidebarTree &tree = view->currentTree();
        tree.fillContextMenu = [](QMenu &, const QPoint &) {}; // an empty menu: nothing opens
        // w1 is the row that must stay selected through all the clicks below; the targets include
        // its own row.
        ASSERT_TRUE(view->select(sampleList()[0].sessions[1].key())); // w1
        selected = {};
        std::vector<QPoint> targets;
        std::vector<QPersistentModelIndex> projects;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            targets.push_back(tree.visualRect(index).center());
            if (model.projectNode(index)) {
                projects.emplace_back(index);
                // The arrow is drawn in the indentation, to the left of the rectangle the row
                // reports, so it needs a point of its own.
                targets.emplace_back(tree.indentation() / 2, tree.visualRect(index).center().y()); // its arrow
                for (int child = 0; child < model.rowCount(index); ++child)
                    targets.push_back(tree.visualRect(model.index(child, 0, index)).center());
            }
        }
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
            SCOPED_TRACE(button);
            for (const QPoint &target : targets) {
                QTest::mouseClick(tree.viewport(), button, {}, target);
                // A double click on a project row or its arrow could also collapse it, which the
                // check of isExpanded() below would show.
                QTest::mouseDClick(tree.viewport(), button, {}, target);
            }
            EXPECT_EQ(selectedRow(*view), "w1");
            EXPECT_TRUE(selected.sessions.isEmpty() && selected.projects.isEmpty());
            for (const QPersistentModelIndex &project : projects)
                EXPECT_TRUE(tree.isExpanded(project));
        }
        // In the recents w2 is the first row; in the projects list it is the first child of the
        // first project.
        const QModelIndex w2 = mode == SidebarMode::Recents ? model.index(0, 0) : model.index(0, 0, model.index(0, 0));
        // The same tree does take a left click, so the silence above is not due to clicks that
        // missed.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(w2).center());
        EXPECT_EQ(selected.sessions, QStringList({"w2@/home/u/web"}));
    }
}

// Reading keys scroll the list as an outline view's do; only arrows and clicks choose what is open.
TEST_F(SidebarViewTest, PageAndHomeEndKeysScrollAndLeaveTheSelectionAlone)
{
    for (const SidebarMode mode : {SidebarMode::Recents, SidebarMode::Projects}) {
        SCOPED_TRACE(int(mode));
        auto view = makeSidebar(mode);
        std::vector<Session> many;
        // Dates run from 1000 down to 921, so s0 is on top and s21 follows s20. Eighty rows are
        // more than the view can show at once.
        for (int index = 0; index < 80; ++index)
            many.push_back(session(QStringLiteral("s%1").arg(index), 1000 - index));
        published = DataLoader::ordered({project("/home/u/web", many), project("/home/u/api", {session("a1", 1)})});
        firstSink.update({1, published});
        firstSink.finished(1);
        settle();
        ASSERT_TRUE(view->select(published[0].sessions[20].key()));
        selected = {};
        SidebarTree &tree = view->currentTree();
        QScrollBar &bar = *tree.verticalScrollBar();
        ASSERT_GT(bar.maximum(), 0);
        // Selecting s20 may have scrolled the list already, so positions are measured from here
        // and not from 0.
        const int start = bar.value();
        const auto key = [&](Qt::Key pressed) { QTest::keyClick(&tree, pressed); };
        key(Qt::Key_PageDown);
        // A page down stops at the end of the list, hence the smaller of the two values.
        EXPECT_EQ(bar.value(), std::min(start + bar.pageStep(), bar.maximum()));
        key(Qt::Key_PageUp);
        // Coming back to the start needs a whole page below it: a page down cut short at the end
        // would leave page up somewhere above.
        EXPECT_EQ(bar.value(), start);
        key(Qt::Key_End);
        EXPECT_EQ(bar.value(), bar.maximum());
        key(Qt::Key_Home);
        EXPECT_EQ(bar.value(), 0);
        EXPECT_EQ(selectedRow(*view), "s20");
        EXPECT_TRUE(selected.sessions.isEmpty());
        EXPECT_TRUE(selected.projects.isEmpty());
        key(Qt::Key_Down);
        EXPECT_EQ(selectedRow(*view), "s21") << "the arrows still move it";
    }
}

TEST_F(SidebarViewTest, AChangedFilterShowsTheListFromItsFirstRow)
{
    for (const SidebarMode mode : {SidebarMode::Recents, SidebarMode::Projects}) {
        SCOPED_TRACE(int(mode));
        auto view = makeSidebar(mode);
        std::vector<Session> web;
        std::vector<Session> api;
        // web is dated 1000 to 961 and api 500 to 461, so web comes first and the filter "api"
        // removes everything above the rows that stay.
        for (int index = 0; index < 40; ++index) {
            web.push_back(session(QStringLiteral("w%1").arg(index), 1000 - index));
            api.push_back(session(QStringLiteral("a%1").arg(index), 500 - index));
        }
        published = DataLoader::ordered({project("/home/u/web", web), project("/home/u/api", api)});
        firstSink.update({1, published});
        firstSink.finished(1);
        settle();
        SidebarTree &tree = view->currentTree();
        QScrollBar &bar = *tree.verticalScrollBar();
        // Starts from the very end, so a kept scroll position would be noticed.
        bar.setValue(bar.maximum());
        view->filterField().setText(QStringLiteral("api"));
        settle();
        // In a list too short to scroll the position is 0 whatever the code does, so the check
        // below would prove nothing.
        ASSERT_GT(bar.maximum(), 0) << "the filtered list still scrolls";
        EXPECT_EQ(bar.value(), 0);
        const QModelIndex first = view->model(mode).index(0, 0);
        EXPECT_EQ(tree.visualRect(first).top(), 0);
    }
}

TEST_F(SidebarViewTest, ModeIsStoredAndSwitchingKeepsOnlyASelectedSession)
{
    struct Case {
        const char *name;
        std::optional<QVariant> stored;
        SidebarMode mode;
    };
    // A stored 0 means the projects list. A missing value, an unknown number and the text "0" give
    // the recents: the text is not read as a number.
    const Case cases[] = {
        {"missing", std::nullopt, SidebarMode::Recents},
        {"zero", QVariant(0), SidebarMode::Projects},
        {"seven", QVariant(7), SidebarMode::Recents},
        {"text", QVariant(QStringLiteral("0")), SidebarMode::Recents},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto &defaults = UserDefaults::standard();
        defaults.remove(UserDefaultsKeys::sidebarMode);
        // Stores each case with its own type, since a number and a text with the same digit have
        // to give different modes.
        if (c.stored && c.stored->typeId() == QMetaType::Int)
            defaults.setInteger(UserDefaultsKeys::sidebarMode, c.stored->toInt());
        else if (c.stored)
            defaults.setString(UserDefaultsKeys::sidebarMode, c.stored->toString());
        EXPECT_EQ(storedSidebarMode(), c.mode);
    }

    auto view = loadedSidebar(SidebarMode::Recents);
    const auto controls = view->makeTitlebarControls(view.get());
    ASSERT_EQ(controls.size(), 2u);
    auto &modeControl = *view->modeControl();
    // Segment 0 stands for the projects list and segment 1 for the recents.
    EXPECT_EQ(modeControl.selectedSegment(), 1);

    EXPECT_TRUE(view->select(sampleList()[0].sessions[1].key())); // w1
    selected = {};
    view->setMode(SidebarMode::Projects);
    EXPECT_EQ(storedSidebarMode(), SidebarMode::Projects);
    EXPECT_EQ(modeControl.selectedSegment(), 0);
    EXPECT_EQ(rows(*view), QStringList({"/home/u/web[w2 w1]", "/home/u/api[a1]"}));
    EXPECT_EQ(selectedRow(*view), "w1");
    // The new list takes over the selection of w1 without a callback, because what is open has not
    // changed.
    EXPECT_TRUE(selected.sessions.isEmpty() && selected.projects.isEmpty());

    // A project selected: the recents list opens without a selection.
    view->currentTree().selectionModel()->setCurrentIndex(view->model(SidebarMode::Projects).index(1, 0),
                                                          QItemSelectionModel::ClearAndSelect);
    // Row 1 is api. A real choice in the shown list does raise the callback.
    EXPECT_EQ(selected.projects, QStringList({"/home/u/api"}));
    // Gives the hidden recents list a selection of its own. The switch has to clear it, or w2
    // would look chosen while a project is open.
    view->tree(SidebarMode::Recents).selectionModel()->setCurrentIndex(
        view->model(SidebarMode::Recents).index(0, 0), QItemSelectionModel::ClearAndSelect);
    modeControl.segment(1).click();
    EXPECT_EQ(view->mode(), SidebarMode::Recents);
    EXPECT_EQ(selectedRow(*view), QString());
    // Covers both steps: neither the selection made in the hidden list nor the switch reported a
    // session.
    EXPECT_EQ(selected.sessions.size(), 0);
}

// A click on a row gives the sidebar the keys, and they stay in it when the other list is chosen: that list takes
// them. Hidden with them, the list left handed them to the filter field, where the arrows did nothing and letters
// filtered the sidebar empty. Keys the user gave the chat or the filter field stay there.
TEST_F(SidebarViewTest, AModeSwitchKeepsTheKeysInTheSidebar)
{
    // The split view takes ownership, so the pointer is released and the sidebar is destroyed with
    // the split.
    auto *sidebar = loadedSidebar(SidebarMode::Recents).release();
    auto *chat = new testing::FakeChat;
    chat->setFocusPolicy(Qt::StrongFocus);
    MainSplitView split(sidebar, chat); // owns both
    const auto controls = sidebar->makeTitlebarControls(&split);
    ModeSegmentedControl &modes = *sidebar->modeControl();
    split.resize(1100, 600);
    split.QWidget::show();
    split.activateWindow();
    // A widget gets the keyboard focus only in the active window, and activation may take a few
    // turns of the event loop.
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &split; }));
    SidebarTree &recents = sidebar->tree(SidebarMode::Recents);
    SidebarTree &projects = sidebar->tree(SidebarMode::Projects);
    // Names the class of the widget with the focus, so that a failure says where the keys went.
    const auto keysAt = [] {
        const QWidget *focused = QApplication::focusWidget();
        return std::string(focused ? focused->metaObject()->className() : "nothing");
    };
    // Sends the key to whatever has the focus, as a keyboard does, and not to a list chosen by the
    // test. With no focus nothing is sent, and the row checks fail.
    const auto press = [](Qt::Key key) {
        if (QWidget *focused = QApplication::focusWidget())
            QTest::keyClick(focused, key);
    };

    QTest::mouseClick(recents.viewport(), Qt::LeftButton, {},
                      recents.visualRect(sidebar->model(SidebarMode::Recents).index(0, 0)).center()); // w2
    ASSERT_EQ(QApplication::focusWidget(), &recents) << keysAt();
    QTest::mouseClick(&modes.segment(0), Qt::LeftButton);
    ASSERT_EQ(sidebar->mode(), SidebarMode::Projects);
    EXPECT_EQ(QApplication::focusWidget(), &projects) << "projects chosen: " << keysAt();
    // web reads w2, w1, so Down goes from w2 to w1. The letter after it would land in the filter
    // field if the focus had moved there.
    press(Qt::Key_Down);
    press(Qt::Key_X);
    EXPECT_EQ(selectedRow(*sidebar), "w1") << "the arrows move in the list chosen";
    EXPECT_EQ(sidebar->filterField().text(), QString());
    QTest::mouseClick(&modes.segment(1), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), &recents) << "recents chosen: " << keysAt();
    // The recents read w2, a1, w1 and take over w1, so Up reaches a1, and the chat must follow.
    press(Qt::Key_Up);
    EXPECT_EQ(selectedRow(*sidebar), "a1");
    EXPECT_EQ(chat->shownKey(), sampleList()[1].sessions[0].key());

    // Now the keys are in the chat: a click on a segment must not pull them into the sidebar.
    chat->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(&modes.segment(0), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), chat) << keysAt();
    sidebar->filterField().setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(&modes.segment(1), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), &sidebar->filterField()) << keysAt();
}

// The same on a real X server, with openbox and with no window manager.
TEST(WindowManager, AModeSwitchKeepsTheKeysInTheSidebar)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    // The run without a window manager comes first, so it has been checked even when the openbox
    // run is skipped.
    for (const auto manager : {testing::WithWindowManager::None, testing::WithWindowManager::Openbox}) {
        SCOPED_TRACE(manager == testing::WithWindowManager::None ? "no window manager" : "openbox");
        if (manager == testing::WithWindowManager::Openbox && openbox.isEmpty())
            GTEST_SKIP() << "openbox is not installed: checked with no window manager only";
        // Names the test above by its full name and runs it in a process of its own; renaming that
        // test means changing this string too.
        const testing::ChildRun run =
            testing::runOnOwnXServer("SidebarViewTest.AModeSwitchKeepsTheKeysInTheSidebar", manager, openbox);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        // A filter that matches no test can also end with exit code 0, so the output has to show
        // that one test ran and passed.
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    }
}

TEST_F(SidebarViewTest, ACollapsedProjectStaysCollapsedAcrossReloadsFiltersAndModes)
{
    auto view = loadedSidebar(SidebarMode::Projects);
    SidebarTree &tree = view->currentTree();
    const SidebarModel &model = view->model(SidebarMode::Projects);
    ASSERT_TRUE(tree.isExpanded(model.index(0, 0)));
    // Collapsing the row in the tree is what the data source records as the user's wish, by the
    // project's path.
    tree.collapse(model.index(0, 0)); // the user collapses /home/u/web
    EXPECT_TRUE(view->dataSource().userCollapsedPaths().contains("/home/u/web"));
    // A session inside a collapsed project is no row to select.
    EXPECT_FALSE(view->select(sampleList()[0].sessions[0].key()));

    view->refresher().refresh();
    // web, now dated 30, falls behind api at 40. The collapsed state has to follow the path: row 1
    // stays closed and row 0 open, although the rows traded places.
    view->refresher().apply(DataLoader::Update{2, sampleList(30)}); // web moves below api
    EXPECT_EQ(rows(*view), QStringList({"/home/u/api[a1]", "/home/u/web[w2 w1]"}));
    EXPECT_FALSE(tree.isExpanded(model.index(1, 0)));
    EXPECT_TRUE(tree.isExpanded(model.index(0, 0)));

    // Setting and clearing the filter takes rows away and brings them back, and the mode switches
    // show the other list in between.
    view->setFilterText(QStringLiteral("w"));
    view->setFilterText({});
    view->setMode(SidebarMode::Recents);
    view->setMode(SidebarMode::Projects);
    EXPECT_FALSE(tree.isExpanded(model.index(1, 0)));
    EXPECT_TRUE(tree.isExpanded(model.index(0, 0)));
    // The programmatic expanding and collapsing along the way must not be recorded as the user's:
    // web is still the one path in the set.
    EXPECT_EQ(view->dataSource().userCollapsedPaths(), QSet<QString>({"/home/u/web"}));
}

// Switching lists keeps the tree's selection when the session on screen sits in a collapsed project, so the
// selected row may stand for what the screen no longer shows: a click on it shows that again. A click on the
// row of what is on screen, a right click or one on a project's arrow shows nothing anew.
TEST_F(SidebarViewTest, AClickOnTheSelectedRowShowsWhatItStandsForAgain)
{
    auto *sidebar = loadedSidebar(SidebarMode::Projects).release();
    auto *chat = new testing::FakeChat;
    MainSplitView split(sidebar, chat); // owns both
    split.resize(1100, 600);
    split.QWidget::show();
    SidebarTree &tree = sidebar->tree(SidebarMode::Projects);
    const SidebarModel &model = sidebar->model(SidebarMode::Projects);
    const QModelIndex web = model.index(0, 0);
    const auto click = [](SidebarTree &list, const QModelIndex &index) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    };
    // The id of the session the chat holds, or an empty string before it has one.
    const auto shown = [&] { return chat->shown ? chat->shown->first.id() : QString(); };

    // Choosing a project shows its statistics in place of the chat.
    click(tree, web);
    ASSERT_TRUE(split.isStatsShown());
    tree.collapse(web);
    sidebar->setMode(SidebarMode::Recents);
    // Opens w2, which sits inside the collapsed web, so the projects list will have no row for it.
    click(sidebar->currentTree(), sidebar->model(SidebarMode::Recents).index(0, 0)); // w2
    ASSERT_EQ(shown(), "w2");
    ASSERT_FALSE(split.isStatsShown());
    sidebar->setMode(SidebarMode::Projects);
    // With w2 out of reach, web stays selected though the screen shows a chat: the state the rest
    // of this part depends on.
    ASSERT_EQ(selectedRow(*sidebar), "/home/u/web");

    const QPoint arrow(tree.indentation() / 2, tree.visualRect(web).center().y());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, arrow);
    EXPECT_TRUE(tree.isExpanded(web));
    EXPECT_FALSE(split.isStatsShown()) << "the arrow only expands";
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, tree.visualRect(web).center());
    EXPECT_FALSE(split.isStatsShown()) << "a right click chose the row";
    click(tree, web);
    EXPECT_TRUE(split.isStatsShown()) << "the selected project's row showed nothing";
    // Read before the repeated click, so a chat load caused by that click would break the sum at
    // the end.
    const auto shows = chat->shows.size();
    click(tree, web);
    EXPECT_TRUE(split.isStatsShown());

    // The same for a session row.
    const QModelIndex a1 = model.index(0, 0, model.index(1, 0));
    click(tree, a1);
    ASSERT_EQ(shown(), "a1");
    tree.collapse(web);
    sidebar->setMode(SidebarMode::Recents);
    click(sidebar->currentTree(), sidebar->model(SidebarMode::Recents).index(2, 0)); // w1
    ASSERT_EQ(shown(), "w1");
    // w1 is on screen but lies in the collapsed web, so the row of a1 stays selected, as web did
    // above.
    sidebar->setMode(SidebarMode::Projects);
    ASSERT_EQ(selectedRow(*sidebar), "a1");
    click(tree, a1);
    EXPECT_EQ(shown(), "a1") << "the selected session's row showed nothing";
    const auto showsNow = chat->shows.size();
    click(tree, a1);
    EXPECT_EQ(chat->shows.size(), showsNow) << "the chat on screen was loaded again";
    // Three loads since the count was read: a1, w1 and a1 again. The repeated clicks on web and on
    // a1 add none.
    EXPECT_EQ(showsNow, shows + 3);
}

TEST_F(SidebarViewTest, ContextMenuFitsTheClickedRowAndLeavesTheSelectionAlone)
{
    auto view = loadedSidebar(SidebarMode::Projects);
    const SidebarModel &model = view->model(SidebarMode::Projects);
    const QModelIndex web = model.index(0, 0);
    const QModelIndex w2 = model.index(0, 0, web);          // Claude, with an id Claude Code never gives: cannot
    const QModelIndex w1 = model.index(1, 0, web);          // Codex: can be resumed
    const QModelIndex a1 = model.index(0, 0, model.index(1, 0)); // Gemini: cannot
    // Selects a row other than most of those whose menus are filled, so a menu that moved the
    // selection would be noticed at the end.
    view->select(sampleList()[0].sessions[1].key());         // w1 selected
    selected = {};

    // A project has neither an id nor a resume command, so its menu has a single item.
    EXPECT_EQ(menuTitles(*view, web), QStringList({"Show in File Manager"}));
    EXPECT_EQ(menuTitles(*view, w1), QStringList({"Show in File Manager", "Get Info", "-", "Resume in Terminal",
                                                  "Copy Resume Command", "-", "Copy Chat ID"}));
    EXPECT_EQ(menuTitles(*view, w2), QStringList({"Show in File Manager", "Get Info", "-", "Copy Chat ID"}));
    EXPECT_EQ(menuTitles(*view, a1), QStringList({"Show in File Manager", "Get Info", "-", "Copy Chat ID"}));
    QMenu below;
    // Two pixels above the bottom edge, below the last row of this short list: no row, so no
    // items.
    view->fillContextMenu(below, QPoint(10, view->currentTree().viewport()->height() - 2));
    EXPECT_TRUE(below.isEmpty());

    SessionActivity::Live live;
    live.provider = ProviderType::Openai;
    live.sessionId = QStringLiteral("w1");
    live.pid = 4242;
    // Marks w1 as running, under a key made of provider and id. Its fourth item, "Resume in
    // Terminal", then reads "Show in Terminal".
    SessionActivity::shared().apply({{SessionActivity::key(ProviderType::Openai, "w1"), live}});
    EXPECT_EQ(menuTitles(*view, w1)[3], "Show in Terminal");

    trigger(*view, w2, QStringLiteral("Copy Chat ID"));
    EXPECT_EQ(QApplication::clipboard()->text(), "w2");
    trigger(*view, w1, QStringLiteral("Copy Resume Command"));
    // The command changes to the project's folder first. The "--" keeps a path that starts with a
    // dash from being read as an option, and the quotes keep spaces in the path or the id
    // together.
    EXPECT_EQ(QApplication::clipboard()->text(), "cd -- '/home/u/web' && codex resume 'w1'");
    trigger(*view, w1, QStringLiteral("Show in Terminal"));
    trigger(*view, w2, QStringLiteral("Get Info"));
    // "Show in Terminal" goes through the same resume service as "Resume in Terminal".
    EXPECT_EQ(resumed, QStringList({"w1"}));
    EXPECT_EQ(infoShown, QStringList({"w2"}));
    EXPECT_EQ(selectedRow(*view), "w1");
    EXPECT_TRUE(selected.sessions.isEmpty());
}

TEST_F(SidebarViewTest, ShowInFileManagerWithoutAFileManagerSaysSo)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("s1.jsonl"));
    // Creates an empty file, which closes at once. File and folder have to exist, so that a
    // missing path cannot be the cause of the alerts below.
    QFile(file).open(QIODevice::WriteOnly);
    auto view = makeSidebar(SidebarMode::Projects);
    published = {Project(folder.path(), folder.path(), nullptr,
                         {Session(QStringLiteral("hi"), QStringLiteral("s1"), file, QStringLiteral("p"), Date(5),
                                  ProviderType::Claude)},
                         true)};
    firstSink.update({1, published});
    firstSink.finished(1);
    settle();
    const SidebarModel &model = view->model(SidebarMode::Projects);
    const QModelIndex projectRow = model.index(0, 0);
    trigger(*view, model.index(0, 0, projectRow), QStringLiteral("Show in File Manager"));
    trigger(*view, projectRow, QStringLiteral("Show in File Manager"));
    EXPECT_TRUE(alerts.isEmpty()) << "a file manager answered";
    // From here the desktop refuses each request, though it still records it.
    workspace->answers = false;
    trigger(*view, model.index(0, 0, projectRow), QStringLiteral("Show in File Manager"));
    trigger(*view, projectRow, QStringLiteral("Show in File Manager"));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("No file manager found | ")));
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("org.freedesktop.FileManager1")));
    // Each alert ends with the path that was asked for: first the session's file, then the
    // project's folder.
    EXPECT_TRUE(alerts[0].endsWith(QStringLiteral("\n\n") + file));
    EXPECT_TRUE(alerts[1].endsWith(QStringLiteral("\n\n") + folder.path()));
}

// A project's folder is often gone (a home copied from another computer): the nearest folder above it that
// exists is shown, as for a session's transcript, or an alert says what was looked for.
TEST_F(SidebarViewTest, ShowInFileManagerOnAMissingProjectShowsTheNearestFolderOrSaysSo)
{
    QTemporaryDir folder;
    // Neither "gone" nor "app" is created, so the nearest folder that exists is the temporary one
    // itself.
    const QString moved = folder.filePath(QStringLiteral("gone/app"));
    const QString elsewhere = QStringLiteral("/Users/someone-else/code/app");
    const QString underHome = QStringLiteral("/home/u/deleted");
    auto view = makeSidebar(SidebarMode::Projects);
    // The dates 30, 20 and 10 fix the rows: the moved project is 0, the one elsewhere 1 and the
    // one below home 2.
    published = DataLoader::ordered({project(moved, {session("m1", 30)}), project(elsewhere, {session("e1", 20)}),
                                     project(underHome, {session("h1", 10)})});
    firstSink.update({1, published});
    firstSink.finished(1);
    settle();
    const SidebarModel &model = view->model(SidebarMode::Projects);
    trigger(*view, model.index(0, 0), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(workspace->opened, QStringList({"folder " + folder.path()}));
    EXPECT_TRUE(alerts.isEmpty());
    for (const int row : {1, 2}) // nothing above it exists below the root, or below the home folder
        trigger(*view, model.index(row, 0), QStringLiteral("Show in File Manager"));
    // Still the one folder from row 0: the search must not end by opening the root or the home
    // folder, which would tell the user nothing.
    EXPECT_EQ(workspace->opened.size(), 1);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Not found | "))) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].endsWith(QStringLiteral("\n\n") + elsewhere)) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[1].endsWith(QStringLiteral("\n\n") + underHome)) << alerts[1].toStdString();
}

TEST_F(SidebarViewTest, AgentFilterPopoverTogglesTheSharedFilterAndTheListsFollow)
{
    auto view = loadedSidebar();
    EXPECT_EQ(view->makeTitlebarControls(view.get()).size(), 2u);
    // Codex is switched off before the counter below is added, so this change is not among the
    // counted posts.
    AgentFilter::shared().setProvider(ProviderType::Openai, AgentFilter::State::Disabled);
    // The only Codex session is w1, and it leaves the list without a reload.
    EXPECT_EQ(rows(*view), QStringList({"w2", "a1"}));
    int posts = 0;
    ObserverToken counter = NotificationCenter::shared().addObserver(Notifications::agentFilterChanged,
                                                                     [&posts](const Notification &) { ++posts; });

    AgentFilterPopover popover(view->dataSource().sessionCounts());
    EXPECT_FALSE(popover.checkbox(ProviderType::Openai)->isChecked());
    EXPECT_TRUE(popover.checkbox(ProviderType::Claude)->isChecked());
    // There is no box for an unknown provider, and asking for one gives null.
    EXPECT_EQ(popover.checkbox(ProviderType::Unknown), nullptr);
    const auto counts = popover.findChildren<QLabel *>(QStringLiteral("count"));
    QStringList countTexts;
    for (const QLabel *label : counts)
        countTexts << label->text();
    EXPECT_EQ(countTexts.size(), 3); // Claude, Codex and Gemini each have one session; the others show none
    // Codex shows its one session although it is switched off at this point: the counts are taken
    // before the filter.
    EXPECT_EQ(countTexts, QStringList({"1", "1", "1"}));

    popover.checkbox(ProviderType::Openai)->click();
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(AgentFilter::shared().disabled().contains(ProviderType::Openai));
    EXPECT_EQ(rows(*view), QStringList({"w2", "a1", "w1"}));

    popover.selectNoneButton().click();
    // One post for the whole change, not one for each provider, so the lists are rebuilt once.
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(AgentFilter::shared().disabled().size(), 22);
    EXPECT_TRUE(rows(*view).isEmpty());
    EXPECT_FALSE(popover.checkbox(ProviderType::Claude)->isChecked());
    // The choice is stored as well, with as many entries as the filter holds. SetUp() empties it
    // before the next test.
    EXPECT_EQ(UserDefaults::standard().stringList(UserDefaultsKeys::disabledAgentProviders)->size(), 22);

    popover.selectAllButton().click();
    EXPECT_EQ(posts, 3);
    EXPECT_TRUE(AgentFilter::shared().disabled().isEmpty());
    EXPECT_TRUE(popover.checkbox(ProviderType::Openai)->isChecked());
    EXPECT_EQ(rows(*view), QStringList({"w2", "a1", "w1"}));
}

TEST_F(SidebarViewTest, StoreChangesReachTheRefresherOnlyFromTheSharedWatcher)
{
    auto view = loadedSidebar();
    // Sends the same paths as the real watcher does below, so the sender is the only thing that
    // can make the difference.
    QObject stranger;
    NotificationCenter::shared().post(Notifications::sessionsChanged, QVariant::fromValue<QObject *>(&stranger),
                                      {{QStringLiteral("paths"), QStringList{"/home/u/.codex/sessions/a.jsonl"}}});
    EXPECT_TRUE(refreshLoads.empty());

    NotificationCenter::shared().post(Notifications::sessionsChanged, QVariant::fromValue<QObject *>(&watcher),
                                      {{QStringLiteral("paths"), QStringList{"/home/u/.codex/sessions/a.jsonl"}}});
    ASSERT_EQ(refreshLoads.size(), 1u);
    ASSERT_TRUE(refreshLoads[0].has_value());
    // The path lies under .codex/sessions, so the refresh is limited to Codex.
    EXPECT_EQ(*refreshLoads[0], QSet<ProviderType>({ProviderType::Openai}));
    // The index receives the changed paths themselves, not the agents worked out from them.
    EXPECT_EQ(storesChanged, QList<QStringList>({{"/home/u/.codex/sessions/a.jsonl"}}));

    // Without a path list: every agent, and nothing for the index.
    view->refresher().apply(DataLoader::Update{2, sampleList()});
    // The first refresh has to be applied and its cooldown ended, or the next post would not start
    // a load right away.
    view->refresher().cooldownEnded();
    NotificationCenter::shared().post(Notifications::sessionsChanged, QVariant::fromValue<QObject *>(&watcher));
    ASSERT_EQ(refreshLoads.size(), 2u);
    // No value stands for every agent, which is different from an empty set.
    EXPECT_FALSE(refreshLoads[1].has_value());
    EXPECT_EQ(storesChanged.size(), 1);
}

} // namespace
} // namespace kestrune
