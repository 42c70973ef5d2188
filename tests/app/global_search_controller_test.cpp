/*
 * Drives the global search panel with simulated key and mouse events and checks its hits, labels,
 * chips, size, position and keyboard focus. The fixture fills a project list and a content index
 * with a small set of chats and hands both to the controller through its services. Results arrive
 * later through the event loop, so a test types first, pumps events until the expected state
 * appears and then reads the rows. The last two tests build a main window over the same services,
 * to cover what follows when a hit opens or the panel closes.
 */
#include "app/global_search_controller.h"

#include "../event_loop.h"
#include "../search/search_test_support.h"
#include "app/main_window.h"
#include "app/project_token_chip.h"
#include "app/search_hit_cell.h"
#include "fake_panes.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using testing::commitText;
using testing::IndexHarness;
using testing::pumpUntil;

// The chats are told apart by their words: "retry" is in both the title and the text of w1 but
// only in the text of b1, "payment" is only in the text of b1, and b2 has no indexed text at all.
class GlobalSearchPanel : public ::testing::Test {
protected:
    IndexHarness harness;
    // Initialized from the harness, which therefore has to be declared first.
    std::shared_ptr<ContentSearchIndex> index = harness.open();
    std::vector<Agent::Project> projects;
    std::vector<GlobalSearchController::Hit> opened;
    QWidget window;
    // Declared last so that it is destroyed first, while the window, the projects and the index
    // its services refer to still exist.
    std::unique_ptr<GlobalSearchController> controller;

    void SetUp() override
    {
        window.setGeometry(100, 100, 1000, 600);
        add(u"/home/me/src/web-api"_s, u"w1"_s, 50, "the retry loop of the client\nthen the next line\n", u"Fix retry"_s);
        add(u"/home/me/src/web-app"_s, u"w2"_s, 40, "nothing to see\n", u"Add a button"_s);
        add(u"/home/me/src/billing"_s, u"b1"_s, 30, "retry the payment\n", u"Bills"_s);
        add(u"/home/me/src/billing"_s, u"b2"_s, 20, std::nullopt, u"Not indexed yet"_s);
        controller = std::make_unique<GlobalSearchController>(&window, services());
        controller->onOpen = [this](const GlobalSearchController::Hit &hit) { opened.push_back(hit); };
    }

    // The callbacks capture the fixture, so they must not outlive it. Each call for the projects
    // copies the list as it is at that moment, while the index is handed out by reference.
    GlobalSearchController::Services services()
    {
        GlobalSearchController::Services services;
        services.projects = [this] { return std::make_shared<const std::vector<Agent::Project>>(projects); };
        services.index = [this]() -> ContentSearchIndex & { return *index; };
        services.home = u"/home/me"_s;
        return services;
    }

    // Adds one chat, creating its project on first use: the two billing calls end up as two
    // sessions of one project. Without a text the chat is listed but never committed to the index,
    // which is how b2 stays unindexed.
    void add(const QString &path, const QString &id, double modified, const std::optional<QByteArray> &text,
             const QString &lastMessage)
    {
        auto found = std::find_if(projects.begin(), projects.end(), [&](const auto &project) { return project.path == path; });
        if (found == projects.end()) {
            projects.emplace_back(path, path);
            // Growing the vector may move its elements, so the old iterator cannot be used any
            // more.
            found = projects.end() - 1;
        }
        const Agent::Session session(lastMessage, id, path + u'/' + id + u".jsonl"_s, path, Date(modified),
                                     Agent::ProviderType::Claude);
        found->sessions.push_back(session);
        if (text)
            commitText(*index, session, *text);
    }

    QLineEdit &field() { return controller->queryField(); }

    // Keys go in at the cursor and leave the existing text in place, so a test that wants a fresh
    // query clears the field first.
    void type(const QString &text) { QTest::keyClicks(&field(), text); }

    // Types the text and waits for the run to end (its last delivery changes the results at most once more).
    bool typeAndSettle(const QString &text, std::function<bool()> done)
    {
        type(text);
        return pumpUntil(std::move(done), 5000);
    }

    // Keeps the row order, so comparing the result also checks the ranking.
    std::vector<QString> hitIds() const
    {
        std::vector<QString> ids;
        for (const auto &hit : controller->hits())
            ids.push_back(hit.session.id());
        return ids;
    }
};

TEST_F(GlobalSearchPanel, FindsMetadataThenTextAndSizesItselfToTheRows)
{
    controller->show(&window);
    EXPECT_EQ(controller->panel().height(), GlobalSearchController::kFieldHeight);
    ASSERT_TRUE(typeAndSettle(u"retry"_s, [&] { return controller->hits().size() == 2; }));
    // w1's title names it; b1 only holds it in its text.
    EXPECT_EQ(hitIds(), (std::vector<QString>{u"w1"_s, u"b1"_s}));
    const auto &content = controller->hits()[1];
    EXPECT_TRUE(content.isContentMatch);
    EXPECT_EQ(content.title, u"retry the payment"_s);
    EXPECT_EQ(content.query, u"retry"_s);
    // The part before the dot is the project path with the home folder shortened:
    // /home/me/src/billing becomes ~/src/billing.
    EXPECT_EQ(content.subtitle.left(content.subtitle.indexOf(u" \u00b7 "_s)), u"~/src/billing"_s);
    EXPECT_EQ(controller->selectedRow(), 0);
    EXPECT_TRUE(controller->emptyLabel().isHidden());
    EXPECT_EQ(controller->panel().height(), GlobalSearchController::kFieldHeight
                                                + SearchHitCell::height(controller->hits()[0])
                                                + SearchHitCell::height(controller->hits()[1]));
    // A text hit is titled with the matching line, here "retry the payment", so the bold part
    // starts at 0 and covers the five letters of "retry".
    EXPECT_EQ(controller->cell(1)->title().bold, (std::vector<std::pair<qsizetype, qsizetype>>{{0, 5}}));
}

TEST_F(GlobalSearchPanel, ExplainsAnEmptyResult)
{
    controller->show(&window);
    ASSERT_TRUE(typeAndSettle(u"zebra"_s, [&] { return controller->emptyLabel().text().startsWith(u"No results"_s); }));
    // Three of the four chats had a text committed; b2 is the one still missing.
    EXPECT_EQ(controller->emptyLabel().text(), u"No results yet. Indexing (3 of 4 chats)"_s);
    EXPECT_EQ(controller->panel().height(), GlobalSearchController::kEmptyStateHeight);

    // One character: no run, the list empties.
    field().clear();
    type(u"z"_s);
    EXPECT_TRUE(controller->emptyLabel().isHidden());
    EXPECT_EQ(controller->panel().height(), GlobalSearchController::kFieldHeight);

    field().clear();
    // The trailing space ends the project word. No project path contains "nowhere", so the label
    // names the filter instead of the indexing progress.
    ASSERT_TRUE(typeAndSettle(u"proj:nowhere "_s, [&] { return !controller->emptyLabel().isHidden(); }));
    EXPECT_EQ(controller->emptyLabel().text(), u"No chats in projects matching nowhere"_s);
}

TEST_F(GlobalSearchPanel, TurnsATypedProjectWordIntoAChip)
{
    controller->show(&window);
    // Matches web-api and web-app but not billing, which leaves w1 and w2 even without any search
    // text.
    ASSERT_TRUE(typeAndSettle(u"proj:web"_s, [&] { return controller->hits().size() == 2; }));
    EXPECT_EQ(field().text(), u"proj:web"_s); // not ended yet, but it filters all the same
    EXPECT_TRUE(controller->chips().empty());

    type(u" "_s);
    ASSERT_EQ(controller->chips().size(), 1u);
    EXPECT_EQ(controller->chips()[0]->name(), u"web"_s);
    EXPECT_EQ(field().text(), QString());
    EXPECT_EQ(field().placeholderText(), GlobalSearchController::kTokenPlaceholder);
    EXPECT_EQ(controller->queryFieldLeadingOffset(), 8);

    // The long prefix and the capital letter give the same token again, so no second "web" is
    // added, yet the typed word still leaves the field.
    type(u"Project:Web "_s);
    EXPECT_EQ(controller->projectTokens(), QStringList{u"web"_s});
    EXPECT_EQ(field().text(), QString());
    // The space after "api" ends the token in the middle of the typing; "retry" then stays in the
    // field as the search text.
    type(u"proj:api retry"_s);
    EXPECT_EQ(controller->projectTokens(), (QStringList{u"web"_s, u"api"_s}));
    EXPECT_EQ(controller->effectiveQuery(), u"proj:web proj:api retry"_s);
    // b1 holds "retry" but billing matches neither token, and w2 is in a "web" project but lacks
    // the word, so w1 is left.
    ASSERT_TRUE(pumpUntil([&] { return hitIds() == std::vector<QString>{u"w1"_s}; }));

    // Backspace at the start of the field takes the last chip; a click takes any.
    field().setCursorPosition(0);
    // Typing left the cursor at the end, where this key would delete the "y" of "retry" instead of
    // a chip.
    QTest::keyClick(&field(), Qt::Key_Backspace);
    EXPECT_EQ(controller->projectTokens(), QStringList{u"web"_s});
    EXPECT_EQ(field().text(), u"retry"_s);
    // The click takes the chip away; a QPointer becomes null if the widget is deleted, where a
    // plain pointer would dangle.
    const QPointer<ProjectTokenChip> chip = controller->chips()[0];
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_TRUE(controller->projectTokens().isEmpty());
    EXPECT_EQ(field().placeholderText(), GlobalSearchController::kPlaceholder);
    EXPECT_EQ(controller->queryFieldLeadingOffset(), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->hits().size() == 2; }));
}

TEST_F(GlobalSearchPanel, ArrowKeysWrapAndReturnOpensTheSelectedHit)
{
    controller->show(&window);
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(opened.empty()); // no hits: nothing to open, the panel stays
    EXPECT_TRUE(controller->panel().isVisible());

    // "src" is in the path of all three projects, so all four chats are listed, b2 included: a
    // project filter needs no indexed text.
    ASSERT_TRUE(typeAndSettle(u"proj:src "_s, [&] { return controller->hits().size() == 4; }));
    EXPECT_EQ(controller->selectedRow(), 0);
    QTest::keyClick(&field(), Qt::Key_Up);
    // Up from row 0 wraps to the last of the four rows, 4 - 1 = 3, and the next Down wraps back to
    // 0.
    EXPECT_EQ(controller->selectedRow(), 3);
    QTest::keyClick(&field(), Qt::Key_Down);
    EXPECT_EQ(controller->selectedRow(), 0);
    QTest::keyClick(&field(), Qt::Key_Down);
    EXPECT_TRUE(controller->cell(1)->isSelected());
    EXPECT_FALSE(controller->cell(0)->isSelected());
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    // The second Down selected row 1, which holds w2, the second newest chat (40 after 50).
    EXPECT_EQ(opened[0].session.id(), u"w2"_s);
    // The panel fades out, so it can still be visible right after the key.
    EXPECT_TRUE(pumpUntil([&] { return !controller->panel().isVisible(); }));
}

TEST_F(GlobalSearchPanel, AHiddenPanelTakesNoMoreResultsAndReopensAtOnce)
{
    controller->show(&window);
    type(u"retry"_s);
    controller->hide(); // before any result came back
    // That nothing arrives cannot be waited for as a condition, so events run for a fixed time in
    // which a late result or the end of the fade would show.
    testing::pumpEvents(300);
    EXPECT_TRUE(controller->hits().empty());
    EXPECT_FALSE(controller->panel().isVisible());

    // Shown again while the fade out still runs: the late end of the fade leaves it alone.
    controller->show(&window);
    controller->hide();
    controller->show(&window);
    testing::pumpEvents(300);
    EXPECT_TRUE(controller->panel().isVisible());
    // The "retry" typed before the first hide is gone: a reopened panel starts with an empty
    // field.
    EXPECT_EQ(field().text(), QString());
}

TEST_F(GlobalSearchPanel, OpensOverTheWindowAThirdDown)
{
    controller->show(&window);
    // The panel fades and slides in; its position is final only once it is almost opaque.
    ASSERT_TRUE(pumpUntil([&] { return controller->panel().windowOpacity() > 0.99; }));
    const QRect frame = window.frameGeometry();
    EXPECT_EQ(controller->panel().width(), GlobalSearchController::kWidth);
    // Within a pixel: the window system may round the slide's last step.
    EXPECT_NEAR(controller->panel().x(), frame.center().x() - 320, 1);
    EXPECT_NEAR(controller->panel().y(), frame.top() + 0.3 * frame.height(), 1);
}

// The main window opens a hit in the chat and asks it to find the query there.
TEST_F(GlobalSearchPanel, OpeningAHitRevealsTheMatchInTheChat)
{
    auto *chat = new testing::FakeChat;
    MainWindow::Services services;
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    services.globalSearch = this->services();
    auto *sidebar = new testing::FakeSidebar;
    MainWindow main(sidebar, chat, services);
    chat->setFocusPolicy(Qt::StrongFocus);
    sidebar->setFocusPolicy(Qt::StrongFocus);
    main.show();
    // The sidebar starts with the focus, so the last check shows that opening the hit moved it.
    sidebar->setFocus();
    main.showGlobalSearch();
    GlobalSearchController &search = *main.globalSearch();
    QTest::keyClicks(&search.queryField(), u"payment"_s);
    ASSERT_TRUE(pumpUntil([&] { return search.hits().size() == 1; }));
    QTest::keyClick(&search.queryField(), Qt::Key_Return);
    ASSERT_TRUE(chat->shown);
    EXPECT_EQ(chat->shown->first.id(), u"b1"_s);
    EXPECT_EQ(chat->revealed, u"payment"_s);
    // Asks the window for its own focus child, which does not depend on the window being the
    // active one.
    EXPECT_EQ(main.focusWidget(), chat) << "the keyboard reads the chat, not the sidebar";
}

// Without a window manager nothing else gives the keyboard back when the panel goes: the main window takes it
// again, so that its shortcuts (Ctrl+Q, Escape) work without a click. A window that took the keys from the
// panel keeps them.
TEST_F(GlobalSearchPanel, ClosingGivesTheKeysBackToTheMainWindowUnlessAnotherWindowTookThem)
{
    MainWindow::Services services;
    services.globalSearch = this->services();
    MainWindow main(new testing::FakeSidebar, new testing::FakeChat, services);
    main.show();
    QWidget other;
    other.setGeometry(50, 50, 200, 100);
    // Each case closes the panel in its own way and names the window expected to be active
    // afterwards.
    const struct {
        const char *name;
        std::function<void(GlobalSearchController &)> close;
        QWidget *keys; // the window that has the keys afterwards
    } cases[] = {
        {"Escape", [](GlobalSearchController &search) { QTest::keyClick(&search.queryField(), Qt::Key_Escape); }, &main},
        {"a hit opened",
         [](GlobalSearchController &search) {
             QTest::keyClicks(&search.queryField(), u"payment"_s);
             // A failed assertion here returns from the lambda only; the loop below carries on
             // with its own checks.
             ASSERT_TRUE(pumpUntil([&] { return search.hits().size() == 1; }));
             QTest::keyClick(&search.queryField(), Qt::Key_Return);
         },
         &main},
        {"another window activated",
         [&other](GlobalSearchController &) {
             other.show();
             other.activateWindow();
         },
         &other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one main window, so each first makes it active again, whatever the case
        // before left in front.
        main.activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &main; }));
        main.showGlobalSearch();
        GlobalSearchController &search = *main.globalSearch();
        // The panel must really hold the keys before it closes, or there would be nothing to give
        // back.
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &search.panel(); }));
        c.close(search);
        ASSERT_TRUE(pumpUntil([&] { return !search.panel().isVisible(); }));
        // Activation changes arrive as events after the panel is hidden; the pause lets a late one
        // take effect before the check.
        testing::pumpEvents(50);
        EXPECT_EQ(QApplication::activeWindow(), c.keys);
    }
}

} // namespace
} // namespace kestrune
