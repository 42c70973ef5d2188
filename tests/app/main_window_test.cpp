/*
 * Runs a real MainWindow over fake sidebar and chat panes, with the save dialog, error alert, beep
 * and terminal replaced by callbacks that record their calls. The menu tests start one level
 * higher: they launch an AppDelegate with stubbed services and send keys or menu triggers to the
 * window it built. The tests share the process-wide UserDefaults, the clipboard and the active
 * window, so what one leaves there can reach the next. Some effects come only when the event loop
 * turns, hence the processEvents calls between an action and its check.
 */
#include "app/main_window.h"

#include "app/app_delegate.h"
#include "app/hover_button.h"
#include "app/main_menu.h"
#include "app/message_text_view.h"
#include "app/settings_window.h"
#include "app/window_title_label.h"
#include "base/user_defaults.h"
#include "fake_panes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// The service lambdas capture this, so a Window has to stay where it was built: a moved one would
// leave them writing to the old object. The raw pane pointers go to the MainWindow and are kept
// here only so that tests can steer and read the fakes.
struct Window {
    FakeSidebar *sidebar = new FakeSidebar;
    FakeChat *chat = new FakeChat;
    // What the save dialog answers. A test sets it before exportChat(), and it is read at the
    // moment of the call, so it can change between two exports.
    QString exportPath;
    std::vector<std::pair<QString, QString>> errors;
    int beeps = 0;
    QStringList shownInTerminal;
    std::unique_ptr<MainWindow> window;

    Window()
    {
        MainWindow::Services services;
        services.askExportPath = [this](const QString &suggested) {
            suggestedNames.push_back(suggested);
            return exportPath;
        };
        services.showError = [this](const QString &message, const QString &informative) {
            errors.emplace_back(message, informative);
        };
        services.beep = [this] { ++beeps; };
        services.showInTerminal = [this](const Agent::Session &session, const Agent::Project &) {
            shownInTerminal.append(session.id());
        };
        // The split has a beep service of its own. Giving it the same lambda puts beeps from the
        // window and from the split in one counter.
        services.split.beep = services.beep;
        window = std::make_unique<MainWindow>(sidebar, chat, services);
    }
    std::vector<QString> suggestedNames;
};

// The name is the last folder of the path, a hyphen, up to eight characters of the session id, and
// .md. A path with no folder name falls back to "chat", and an id with nothing usable in it drops
// the hyphen too.
TEST(MainWindow, ExportFileNameTakesTheProjectFolderAndTheSessionIdStart)
{
    // displayPath also decides what separates folders: a backslash does so after a drive letter or
    // a leading double backslash, but in "/srv/a\b" it is part of the folder's name.
    struct Case {
        const char *displayPath;
        const char *sessionId;
        const char *expected;
    };
    // The id rows fix the order of the steps. "/Users/me/app" loses its leading separator before
    // the cut, so eight characters give "Users-me" and not "Users-m". "2024-05-01 12:34:56" is cut
    // to "2024-05-", and the hyphen left at the end goes as well. Line breaks and tabs become one
    // hyphen each: "x--0a1b2".
    const Case cases[] = {
        {"~/code/app", "0a1b2c3d-4e5f", "app-0a1b2c3d.md"},
        {"~", "0a1b2c3d-4e5f", "~-0a1b2c3d.md"},
        {"/", "0a1b2c3d-4e5f", "chat-0a1b2c3d.md"},
        {"/srv/app/", "abc", "app-abc.md"},
        {"C:\\Users\\me\\dev\\app", "0a1b2c3d-4e5f", "app-0a1b2c3d.md"},
        {"c:/work/site\\", "abc", "site-abc.md"},
        {"\\\\server\\share\\tool", "abc", "tool-abc.md"},
        {"D:\\", "abc", "chat-abc.md"},
        {"/srv/a\\b", "abc", "a\\b-abc.md"},
        // A Codex rollout's own session id is the UUID at the end of its name.
        {"~/code/panel", "rollout-2026-02-17T08-31-40-019c6a83-1048-75a2-9ea8-84c4983ca6be", "panel-019c6a83.md"},
        {"~/code/panel", "rollout-2026-02-17T08-31-40", "panel-rollout.md"},
        {"~/code/app", "", "app.md"},
        {"~/code/app", "--", "app.md"},
        {"~/code/app", "2024-05-01 12:34:56", "app-2024-05.md"}, // an Aider session's start
        {"/Users/me/app", "/Users/me/app", "app-Users-me.md"},   // an Amazon Q session is its folder
        {"~/code/app", "ses_01HXYZ9ABC", "app-ses_01HX.md"},
        {"~/code/app", "x\n\t0a1b2c3d", "app-x--0a1b2.md"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.displayPath);
        EXPECT_EQ(MainWindow::exportFileName(QString::fromUtf8(c.displayPath), QString::fromUtf8(c.sessionId)),
                  QString::fromUtf8(c.expected));
    }
}

// Three exports in turn: with no chat shown, to a writable path, and to a folder that does not
// exist.
TEST(MainWindow, ExportWritesTheChatUnderTheChosenNameOrReportsWhyNot)
{
    QTemporaryDir folder;
    Window w;
    w.window->exportChat();
    EXPECT_TRUE(w.suggestedNames.empty()) << "nothing shown: nothing to export";

    const auto pair = makePair(QStringLiteral("0a1b2c3d-4e5f"), QStringLiteral("/srv/app/x.jsonl"),
                               QStringLiteral("/srv/app"));
    w.chat->show(pair.first, pair.second);
    // The Ü makes the encoding visible: read back as UTF-8, a file written in another one would
    // not compare equal.
    w.chat->markdown = QStringLiteral("# Über\n");
    w.exportPath = folder.filePath(QStringLiteral("out.md"));
    w.window->exportChat();
    EXPECT_EQ(w.suggestedNames, std::vector<QString>{QStringLiteral("app-0a1b2c3d.md")});
    QFile written(w.exportPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), QStringLiteral("# Über\n"));

    // QTemporaryDir creates only its own folder, so "missing" does not exist and the file cannot
    // be opened for writing.
    w.exportPath = folder.filePath(QStringLiteral("missing/out.md"));
    w.window->exportChat();
    EXPECT_TRUE(w.errors.empty()) << "the alert waits for the next turn of the event loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].first, QStringLiteral("Couldn't export to out.md"));
    // The details start with the folder and a blank line. The reason that follows is left
    // unchecked.
    EXPECT_TRUE(w.errors[0].second.startsWith(folder.filePath(QStringLiteral("missing")) + QStringLiteral("\n\n")));
}

// Holds only while no frame is saved in the defaults, which is why the closing test removes its
// keys at the end.
TEST(MainWindow, FirstStartIsTheDefaultSizeAndTheBackButtonFollowsTheHistory)
{
    Window w;
    EXPECT_EQ(w.window->size(), MainWindow::kFirstSize);
    // isHidden() and not isVisible(): the window is not shown here, so isVisible() would be false
    // for the button in both states.
    EXPECT_TRUE(w.window->backButton().isHidden());
    EXPECT_FALSE(w.window->action(MainWindow::Action::GoBack)->isEnabled());
    // Calls the split's history callback directly, so no chats have to be opened. One call must
    // move both the button and the menu action.
    w.window->splitView().onHistoryChanged(true);
    EXPECT_FALSE(w.window->backButton().isHidden());
    EXPECT_TRUE(w.window->action(MainWindow::Action::GoBack)->isEnabled());
    w.window->splitView().onHistoryChanged(false);
    EXPECT_TRUE(w.window->backButton().isHidden());
}

// Reads at the moment the window is hidden whether its frame is written already.
class FrameAtHide final : public QObject {
public:
    // Empty until a Hide event arrives, so comparing it with false also fails when the window was
    // not hidden at all.
    std::optional<bool> written;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // !written asks whether the optional is empty, not whether its value is false: only the
        // first Hide is recorded, and a later one cannot overwrite it.
        if (event->type() == QEvent::Hide && !written)
            written = UserDefaults::standard().contains(MainWindow::kFrameKey);
        return QObject::eventFilter(watched, event);
    }
};

TEST(MainWindow, ClosingHidesTheWindowBeforeWritingItsFrame)
{
    auto &defaults = UserDefaults::standard();
    // A frame left over from before would make the spy read true at the hide, whatever the order
    // of the steps in close().
    defaults.remove(MainWindow::kFrameKey);
    defaults.remove(MainWindow::kSplitKey);
    {
        Window w;
        w.window->resize(900, 640);
        w.window->show();
        // Declared after w and so destroyed before it. Qt drops a destroyed filter object from the
        // widget it watched.
        FrameAtHide spy;
        w.window->installEventFilter(&spy);
        w.window->close();
        // Each write waits for the disk: on a loaded machine a window still up meanwhile looks frozen.
        EXPECT_EQ(spy.written, false);
        EXPECT_TRUE(defaults.contains(MainWindow::kFrameKey));
        EXPECT_TRUE(defaults.contains(MainWindow::kSplitKey));
        QCoreApplication::processEvents(); // the quit the close asks for finds no event loop to end
    }
    // Built after the first window is gone, so its size can only come from what close() wrote.
    Window reopened;
    EXPECT_EQ(reopened.window->size(), QSize(900, 640));
    defaults.remove(MainWindow::kFrameKey);
    defaults.remove(MainWindow::kSplitKey);
}

TEST(MainWindow, TitleLabelFollowsTheWindowTitleAndShortensItInTheMiddle)
{
    Window w;
    w.window->show();
    // 306 characters, too wide for the title row. The distinct start and end show which part was
    // cut out.
    const auto longTitle = QStringLiteral("~/") + QString(300, u'a') + QStringLiteral("/end");
    w.window->setWindowTitle(longTitle);
    EXPECT_EQ(w.window->titleLabel().text(), longTitle);
    const auto shown = w.window->titleLabel().shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/end")));
    EXPECT_LT(shown.size(), longTitle.size());
    // right() is the label's last own pixel, so the label may touch the resume button but not
    // overlap it.
    EXPECT_LT(w.window->titleLabel().geometry().right(), w.window->resumeButton().geometry().left());
}

// The title row is laid out before the split has its geometry: it must follow the split when it gets it, and
// when the divider moves.
TEST(MainWindow, TitleStartsOverTheChatFromTheFirstLayout)
{
    Window w;
    w.window->setWindowTitle(QStringLiteral("~/code/app"));
    w.window->show();
    QCoreApplication::processEvents();
    // The chat and the title row have different parents, so both origins are mapped to the window
    // before they are subtracted.
    const auto chatLeft = [&] {
        return w.chat->mapTo(w.window.get(), QPoint()).x() - w.window->titleRow().mapTo(w.window.get(), QPoint()).x();
    };
    // Guards the check below: with the chat still at x 0 before the split is laid out, a label at
    // 12 would pass without following anything.
    ASSERT_GT(chatLeft(), 200);
    EXPECT_EQ(w.window->titleLabel().x(), chatLeft() + 12);
    auto sizes = w.window->splitView().splitter().sizes();
    // The chat gives up what the sidebar gains, so the sum stays the same: 280 and 720 become 330
    // and 670. This line has to come first, as it needs the old sizes[0].
    sizes[1] += sizes[0] - 330;
    sizes[0] = 330;
    w.window->splitView().splitter().setSizes(sizes);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.window->titleLabel().x(), chatLeft() + 12);
}

TEST(MainWindow, AltResumeCopiesTheCommandOrBeeps)
{
    Window w;
    const QString id = QStringLiteral("5e55a0a1-0000-4000-8000-00000000000a");
    // The folder has a space in it, so the command must quote it, and the -- keeps cd from reading
    // a path as an option.
    const QString command = QStringLiteral("cd -- '/srv/my app' && claude --resume '") + id + u'\'';
    const auto claude = makePair(id, QStringLiteral("/srv/app/") + id + QStringLiteral(".jsonl"), QStringLiteral("/srv/my app"));
    w.chat->show(claude.first, claude.second);
    w.window->resumeChat(Qt::AltModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), command);
    w.window->resumeChat(Qt::NoModifier);
    EXPECT_EQ(w.shownInTerminal, QStringList({id})) << "without Alt: shown or resumed in a terminal";

    // A Gemini session gives no command to copy: one beep, and the clipboard still holds the
    // Claude command from before.
    const auto gemini = makePair(QStringLiteral("g"), QStringLiteral("/srv/g.json"), QStringLiteral("/srv/g"),
                                 Agent::ProviderType::Gemini);
    w.chat->show(gemini.first, gemini.second);
    w.window->resumeChat(Qt::AltModifier);
    EXPECT_EQ(w.beeps, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), command);
}

// The application launched over fake panes, its window active.
struct LaunchedApp {
    // Stays null until the delegate calls makeWindow, where the fake is created.
    FakeChat *chat = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    MainWindow *window = nullptr;

    LaunchedApp()
    {
        AppDelegate::Services services;
        // Reports each environment variable as unset, so the settings of the machine do not steer
        // the launch.
        services.environment = [](const char *) { return std::optional<QString>(); };
        services.homeOverridden = [] { return false; };
        services.applyAppearance = [](std::optional<Appearance>) {};
        services.makeWindow = [this] {
            chat = new FakeChat;
            return new MainWindow(new FakeSidebar, chat);
        };
        services.startRenderWarmup = services.startWatcher = services.startLivePoll = services.startUpdater = [] {};
        // Answers within the call itself, so a launch that waits for the permission goes on
        // without an event loop.
        services.requestNotificationPermission = [](std::function<void(bool)> done) { done(true); };
        services.flushSearchIndex = services.flushSnapshot = [] {};
        services.underTestHarness = true;
        services.useTrayIcon = false;
        delegate = std::make_unique<AppDelegate>(services);
        // window() is read only after launch(). The window is then made active, as shortcuts reach
        // only the active window.
        delegate->launch();
        window = delegate->window();
        QApplication::setActiveWindow(window);
    }
    // Finds a menu by its title without the mnemonic mark. text() returns a copy, so removing the
    // & leaves the action itself unchanged. Null when no title matches.
    QMenu *menu(const QString &title) const
    {
        for (auto *action : window->menuBar()->actions()) {
            if (action->text().remove(u'&') == title)
                return action->menu();
        }
        return nullptr;
    }
};

TEST(MainMenu, ShortcutsReachTheirActions)
{
    LaunchedApp app;
    AppDelegate &delegate = *app.delegate;
    MainWindow *window = app.window;
    FakeChat *chat = app.chat;
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    using W = MainWindow::Action;
    struct Case {
        const char *keys;
        QAction *action;
    };
    // The order matters: Ctrl+F opens the find bar before the two find steps, which the check
    // after the loop counts on.
    const Case cases[] = {
        {"Ctrl+,", delegate.action(AppDelegate::Action::Settings)},
        {"Ctrl+F", window->action(W::ShowChatFind)},
        {"Ctrl+G", window->action(W::FindNext)},
        {"Ctrl+Shift+G", window->action(W::FindPrevious)},
        {"Ctrl+K", window->action(W::ShowGlobalSearch)},
        {"Ctrl+Alt+S", window->action(W::ToggleSidebar)},
        {"Ctrl+Up", window->action(W::JumpToStart)},
        {"Ctrl+Down", window->action(W::JumpToEnd)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // An earlier shortcut may have opened another window, as Ctrl+, does with the settings, so
        // the main window is made active again for each case.
        QApplication::setActiveWindow(window);
        QSignalSpy triggered(c.action, &QAction::triggered);
        QTest::keySequence(window, QKeySequence(QString::fromLatin1(c.keys)));
        // Two actions sharing a shortcut would fail here as well: Qt reports that as ambiguous and
        // triggers neither.
        EXPECT_EQ(triggered.count(), 1);
    }
    // Find: the first Ctrl+G showed the bar (Ctrl+F already had), so both steps went to the matches.
    EXPECT_TRUE(chat->findBarVisible);
    // 1 is a step to the next match and -1 one to the previous.
    EXPECT_EQ(chat->findSteps, (std::vector<int>{1, -1}));
    ASSERT_TRUE(delegate.settingsWindow());
    EXPECT_TRUE(delegate.settingsWindow()->isVisible());
    delegate.settingsWindow()->hide();

    // Back is disabled without history, and Ctrl+[ reaches it once there is some.
    QApplication::setActiveWindow(window);
    window->splitView().onHistoryChanged(true);
    QSignalSpy back(window->action(W::GoBack), &QAction::triggered);
    QTest::keySequence(window, QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    EXPECT_EQ(back.count(), 1);

    // The menu bar holds the four menus, with Active Sessions under Window.
    QStringList titles;
    for (auto *action : window->menuBar()->actions())
        titles << action->text().remove(u'&');
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Kestrune"), QStringLiteral("Edit"), QStringLiteral("View"),
                                   QStringLiteral("Window")}));
}

TEST(MainMenu, CopyAndSelectAllReachTheChatText)
{
    LaunchedApp app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.window));
    // Sits inside the chat pane and takes the focus, since the Edit menu has no other way to know
    // which text is meant.
    auto *text = new MessageTextView(app.chat);
    text->setText(AttributedText(QStringLiteral("words of an answer")));
    text->resize(300, 40);
    text->show();
    text->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), text);

    QMenu *edit = app.menu(QStringLiteral("Edit"));
    ASSERT_NE(edit, nullptr);
    // Stands in for opening the menu, so that what it prepares on showing is done before its
    // actions are read.
    emit edit->aboutToShow();
    QAction *copy = nullptr;
    QAction *selectAll = nullptr;
    for (auto *action : edit->actions()) {
        if (action->text() == QStringLiteral("Copy"))
            copy = action;
        else if (action->text() == QStringLiteral("Select All"))
            selectAll = action;
    }
    ASSERT_TRUE(copy && selectAll);
    // Copy is expected to be on although nothing is selected yet, unlike in the text view's own
    // right-click menu.
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(selectAll->isEnabled());
    selectAll->trigger();
    EXPECT_EQ(text->selection().length, text->text().length());
    // Emptied first, so the text found below can only come from this Copy.
    QApplication::clipboard()->clear();
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("words of an answer"));
}

} // namespace
