/*
 * Checks that SidebarModel::sync() brings a Qt item model in line with SidebarDataSource using
 * few, precise row signals. The Sidebar helper feeds a project list to one data source, reloads it
 * for both modes and syncs one model per mode inside the reload callbacks. Tests then read the
 * rows back through model indexes and compare them with the data source's own nodes. Signal spies
 * show how the rows got there, and persistent indexes show that selections would survive.
 */
#include "loading/sidebar_model.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;
using Mode = SidebarDataSource::Mode;

const QSet<ProviderType> kNoneHidden;

// Calls with the same id differ only in date and text, which is how the tests express an edited
// session as opposed to a new one.
Session session(const QString &id, double date, const QString &text = QStringLiteral("hi"))
{
    return Session(text, id, "/store/" + id, QStringLiteral("p"), Date(date), ProviderType::Claude);
}

Project project(const QString &path, std::vector<Session> sessions)
{
    return Project(path, path, nullptr, std::move(sessions), true);
}

// Every row signal a model sends, counted.
struct Signals {
    // Spies record from the moment they are built, so the tests create this after the first show()
    // to leave the initial inserts out of the counts.
    explicit Signals(const QAbstractItemModel &model)
        : inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , moved(&model, &QAbstractItemModel::rowsMoved)
        , changed(&model, &QAbstractItemModel::dataChanged)
        , layout(&model, &QAbstractItemModel::layoutChanged)
        , reset(&model, &QAbstractItemModel::modelReset)
    {
    }
    // Comparing the total with the expected moves and changes proves that no other kind of row
    // signal was sent.
    [[nodiscard]] qsizetype total() const
    {
        return inserted.size() + removed.size() + moved.size() + changed.size() + layout.size() + reset.size();
    }
    void clear()
    {
        for (QSignalSpy *spy : {&inserted, &removed, &moved, &changed, &layout, &reset})
            spy->clear();
    }
    QSignalSpy inserted, removed, moved, changed, layout, reset;
};

// The data source, one model per mode checked by Qt's model tester, and a step that applies a list.
struct Sidebar {
    SidebarDataSource source{QStringLiteral("/home/u")};
    SidebarModel projects{Mode::Projects};
    SidebarModel recents{Mode::Recents};
    // The testers are declared after the models they point to, so they are destroyed first. Fatal
    // mode ends the process at the first inconsistent signal, instead of recording a test failure.
    QAbstractItemModelTester projectsTester{&projects, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester recentsTester{&recents, QAbstractItemModelTester::FailureReportingMode::Fatal};

    void show(std::vector<Project> list)
    {
        source.setProjects(std::move(list));
        reload();
    }
    void reload()
    {
        // The sync runs in the reload's callback, so the rows change as part of the reload. Each
        // call serves a single mode, hence one reload per model.
        source.reload(Mode::Projects, kNoneHidden, [this] { projects.sync(source); });
        source.reload(Mode::Recents, kNoneHidden, [this] { recents.sync(source); });
    }
    // The rows as text: "path[id id]" per project, or the recents' ids.
    [[nodiscard]] QStringList projectRows() const
    {
        // Goes through index() and rowCount(parent) as a view would, so wrong parent links show up
        // here as well as wrong rows.
        QStringList rows;
        for (int row = 0; row < projects.rowCount(); ++row) {
            const QModelIndex parent = projects.index(row, 0);
            QStringList children;
            for (int child = 0; child < projects.rowCount(parent); ++child)
                children << projects.sessionNode(projects.index(child, 0, parent))->session.id();
            rows << projects.projectNode(parent)->project.path + "[" + children.join(' ') + "]";
        }
        return rows;
    }
    [[nodiscard]] QStringList recentRows() const
    {
        QStringList rows;
        for (int row = 0; row < recents.rowCount(); ++row)
            rows << recents.sessionNode(recents.index(row, 0))->session.id();
        return rows;
    }
    [[nodiscard]] QStringList expectedProjectRows() const
    {
        QStringList rows;
        for (const auto &node : source.projectNodes()) {
            QStringList children;
            // Uses visibleChildren, the sessions left after filtering, because those are the rows
            // the model should show.
            for (const auto &child : node->visibleChildren)
                children << child->session.id();
            rows << node->project.path + "[" + children.join(' ') + "]";
        }
        return rows;
    }
    [[nodiscard]] QStringList expectedRecentRows() const
    {
        QStringList rows;
        for (const auto &node : source.flatSessions())
            rows << node->session.id();
        return rows;
    }
};

// By date the recents read w2 (50), a2 (40), c1 (30), w1 (10), a1 (5), which puts c1 in row 2. In
// the tree it is the only child of project row 2.
std::vector<Project> threeProjects(double newestDate = 50)
{
    return {project("/home/u/web", {session("w2", newestDate), session("w1", 10)}),
            project("/home/u/api", {session("a2", 40), session("a1", 5)}),
            project("/home/u/cli", {session("c1", 30)})};
}

TEST(SidebarModel, ANewerSessionMovesItsRowsAndTouchesNothingElse)
{
    Sidebar sidebar;
    sidebar.show(threeProjects());
    const QPersistentModelIndex selectedInTree = sidebar.projects.index(0, 0, sidebar.projects.index(2, 0)); // c1
    const QPersistentModelIndex selectedInRecents = sidebar.recents.index(2, 0);                            // c1
    ASSERT_EQ(sidebar.recents.sessionNode(selectedInRecents)->session.id(), "c1");

    Signals tree(sidebar.projects);
    Signals recents(sidebar.recents);
    // Nothing changed: no signal at all.
    sidebar.show(threeProjects());
    EXPECT_EQ(tree.total(), 0);
    EXPECT_EQ(recents.total(), 0);

    // c1 gets a new message: its project moves to the top, its row moves in the recents, and its data changes.
    auto list = threeProjects();
    // Rotating by two turns web, api, cli into cli, web, api; the first entry is then replaced by
    // one whose c1 has date 90 and a new text.
    std::rotate(list.begin(), list.begin() + 2, list.end());
    list[0] = project("/home/u/cli", {session("c1", 90, QStringLiteral("new text"))});
    sidebar.show(std::move(list));

    EXPECT_EQ(sidebar.projectRows(), sidebar.expectedProjectRows());
    EXPECT_EQ(sidebar.recentRows(), sidebar.expectedRecentRows());
    // The project row makes the only move: c1 has no siblings to pass, so inside its project it
    // just reports changed data.
    EXPECT_EQ(tree.moved.size(), 1);
    EXPECT_EQ(tree.changed.size(), 1);
    EXPECT_EQ(tree.total(), 2);
    EXPECT_EQ(recents.moved.size(), 1);
    EXPECT_EQ(recents.changed.size(), 1);
    EXPECT_EQ(recents.total(), 2);
    // The change is reported at row 0, where c1 stands after its move from row 2, not at its old
    // position.
    EXPECT_EQ(recents.changed.first().at(0).toModelIndex().row(), 0);
    // Selections are persistent indexes: they followed the rows.
    EXPECT_EQ(sidebar.projects.sessionNode(selectedInTree)->previewText, "new text");
    EXPECT_EQ(sidebar.recents.sessionNode(selectedInRecents)->session.id(), "c1");
    EXPECT_EQ(selectedInRecents.row(), 0);
}

TEST(SidebarModel, FilteringRemovesAndRestoresRowsWithoutReset)
{
    Sidebar sidebar;
    sidebar.show(threeProjects());
    Signals tree(sidebar.projects);
    Signals recents(sidebar.recents);

    sidebar.source.setFilterText(QStringLiteral("api"));
    sidebar.reload();
    EXPECT_EQ(sidebar.projectRows(), QStringList({"/home/u/api[a2 a1]"}));
    EXPECT_EQ(sidebar.recentRows(), QStringList({"a2", "a1"}));
    // Narrowing the filter may only remove rows; the api rows that stay must not be inserted
    // again, moved or marked as changed.
    EXPECT_EQ(tree.inserted.size() + tree.moved.size() + tree.changed.size(), 0);

    sidebar.source.setFilterText({});
    sidebar.reload();
    EXPECT_EQ(sidebar.projectRows(), sidebar.expectedProjectRows());
    EXPECT_EQ(sidebar.recentRows(), sidebar.expectedRecentRows());
    // The spies are not cleared in between, so this covers both the filtering and the restoring. A
    // reset would invalidate persistent indexes and cost a view its selection.
    EXPECT_EQ(tree.reset.size() + recents.reset.size() + tree.layout.size() + recents.layout.size(), 0);
}

TEST(SidebarModel, ManyRowsOutOfOrderBecomeOneLayoutChangeThatKeepsPersistentRows)
{
    std::vector<Session> sessions;
    for (int i = 0; i < 200; ++i)
        sessions.push_back(session(QString::number(i), 1000 - i));
    Sidebar sidebar;
    sidebar.show({project("/home/u/big", sessions)});
    const QPersistentModelIndex third = sidebar.recents.index(2, 0);
    const QPersistentModelIndex thirdInTree = sidebar.projects.index(2, 0, sidebar.projects.index(0, 0));

    // Every date reversed: the whole list turns around.
    for (int i = 0; i < 200; ++i)
        sessions[std::size_t(i)] = session(QString::number(i), 1000 + i);
    Session::sortNewestFirst(sessions);
    Signals recents(sidebar.recents);
    sidebar.show({project("/home/u/big", sessions)});

    EXPECT_EQ(sidebar.recentRows(), sidebar.expectedRecentRows());
    EXPECT_EQ(sidebar.projectRows(), sidebar.expectedProjectRows());
    // With this many rows out of place, one layout change replaces a long run of single moves.
    EXPECT_EQ(recents.layout.size(), 1);
    EXPECT_EQ(recents.moved.size(), 0);
    EXPECT_EQ(sidebar.recents.sessionNode(third)->session.id(), "2");
    EXPECT_EQ(third.row(), 197);
    EXPECT_EQ(sidebar.projects.sessionNode(thirdInTree)->session.id(), "2");
}

// Random lists one after another: whatever changes, the rows end up as the data source lists them, every
// persistent index still points at the item it pointed at, and Qt's model tester sees consistent signals.
TEST(SidebarModel, RandomChangesAlwaysEndInTheDataSourcesRows)
{
    // The fixed seed gives the same lists on each run, so a failure can be repeated from the step
    // named in the trace.
    QRandomGenerator random(18);
    Sidebar sidebar;
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(step);
        std::vector<Project> list;
        // Gives 0 to 5 projects, so completely empty lists are part of the run.
        const int projectCount = int(random.bounded(6));
        for (int p = 0; p < projectCount; ++p) {
            std::vector<Session> sessions;
            const int sessionCount = int(random.bounded(5));
            for (int s = 0; s < sessionCount; ++s) {
                // The first number is the loop position, not the number in the project's path, so
                // a session can turn up under another project in a later step. Up to four draws
                // from six ids can also repeat one within a project.
                const auto id = QStringLiteral("%1-%2").arg(p).arg(random.bounded(6));
                // Only four dates and two texts are possible, which makes ties in the order and
                // unchanged sessions common.
                sessions.push_back(session(id, double(random.bounded(4)), QString::number(random.bounded(2))));
            }
            Session::sortNewestFirst(sessions);
            // Up to five draws from seven paths can name the same project twice in one list.
            list.push_back(project(QStringLiteral("/home/u/p%1").arg(random.bounded(7)), std::move(sessions)));
        }
        std::shuffle(list.begin(), list.end(), random);
        // About one step in four filters on "p1"; the others clear the filter, so rows also vanish
        // and return for reasons other than the list itself.
        sidebar.source.setFilterText(random.bounded(4) == 0 ? QStringLiteral("p1") : QString());

        // Taken before the new list is shown. The key is stored beside the index, giving a record
        // of the old item that does not depend on the model.
        std::vector<std::pair<QPersistentModelIndex, SessionKey>> held;
        for (int row = 0; row < sidebar.recents.rowCount(); ++row) {
            const auto index = sidebar.recents.index(row, 0);
            held.emplace_back(index, sidebar.recents.sessionNode(index)->session.key());
        }
        sidebar.show(std::move(list));

        EXPECT_EQ(sidebar.projectRows(), sidebar.expectedProjectRows());
        EXPECT_EQ(sidebar.recentRows(), sidebar.expectedRecentRows());
        for (const auto &[index, key] : held) {
            // An index whose row was removed turns invalid and is skipped; one that is still valid
            // must lead to the session it was taken from.
            if (index.isValid()) {
                EXPECT_EQ(sidebar.recents.sessionNode(index)->session.key(), key);
            }
        }
    }
}

} // namespace
} // namespace kestrune
