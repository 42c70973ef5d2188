#include "app/app_delegate.h"

#include "../event_loop.h"
#include "app/about_dialog.h"
#include "app/main_window.h"
#include "app/settings_window.h"
#include "app/theme.h"
#include "fake_panes.h"
#include "own_x_desktop.h"
#include "live/session_notifier.h"
#include "loading/sidebar_snapshot.h"
#include "loading/snapshot_writer.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Services that record each step under its name and touch nothing of the user's.
struct Recorder {
    std::vector<QString> steps;
    bool homeOverridden = true;
    std::optional<QString> homeProblem;
    std::optional<QString> appearanceVariable;
    std::vector<std::optional<Appearance>> applied;
    bool windowShownAtWarmup = false;
    bool windowShownAtStop = false;
    AppDelegate *delegate = nullptr;

    AppDelegate::Services services(bool underTestHarness = true)
    {
        AppDelegate::Services s;
        s.environment = [this](const char *name) -> std::optional<QString> {
            return QByteArray(name) == "KESTRUNE_APPEARANCE" ? appearanceVariable : std::nullopt;
        };
        s.homeOverridden = [this] { return homeOverridden; };
        s.homeProblem = [this] { return homeProblem; };
        s.applyAppearance = [this](std::optional<Appearance> appearance) {
            steps.push_back(QStringLiteral("appearance"));
            applied.push_back(appearance);
        };
        s.makeWindow = [this] {
            steps.push_back(QStringLiteral("window"));
            return new MainWindow(new FakeSidebar, new FakeChat);
        };
        s.startRenderWarmup = [this] {
            steps.push_back(QStringLiteral("warm-up"));
            windowShownAtWarmup = delegate && delegate->window() && delegate->window()->isVisible();
        };
        s.startWatcher = [this] { steps.push_back(QStringLiteral("watcher")); };
        s.startLivePoll = [this] { steps.push_back(QStringLiteral("live poll")); };
        s.startUpdater = [this] { steps.push_back(QStringLiteral("updater")); };
        s.requestNotificationPermission = [this](std::function<void(bool)> done) {
            steps.push_back(QStringLiteral("notification permission"));
            done(true);
        };
        s.stopBackgroundWork = [this] {
            steps.push_back(QStringLiteral("stop background work"));
            windowShownAtStop = delegate && delegate->window() && delegate->window()->isVisible();
            return true;
        };
        s.flushSearchIndex = [this] { steps.push_back(QStringLiteral("flush index")); };
        s.flushSnapshot = [this] { steps.push_back(QStringLiteral("flush snapshot")); };
        s.underTestHarness = underTestHarness;
        s.useTrayIcon = false;
        return s;
    }
};

TEST(AppDelegate, LaunchRunsItsStepsInOrder)
{
    Recorder recorder;
    recorder.appearanceVariable = QStringLiteral("dark");
    AppDelegate delegate(recorder.services(/*underTestHarness=*/false));
    recorder.delegate = &delegate;
    SessionNotifier::shared().isOnScreen = nullptr;
    delegate.launch();

    const std::vector<QString> expected{QStringLiteral("appearance"), QStringLiteral("window"),
                                        QStringLiteral("warm-up"),    QStringLiteral("watcher"),
                                        QStringLiteral("live poll"),  QStringLiteral("updater"),
                                        QStringLiteral("notification permission")};
    EXPECT_EQ(recorder.steps, expected);
    EXPECT_TRUE(recorder.windowShownAtWarmup);
    ASSERT_TRUE(SessionNotifier::shared().isOnScreen);
    EXPECT_TRUE(SessionNotifier::shared().isAuthorized());
    EXPECT_FALSE(delegate.window()->menuBar()->actions().isEmpty());
}

TEST(AppDelegate, UnderTestsNoUpdaterStartsButTheCheckStillWorks)
{
    Recorder recorder;
    AppDelegate delegate(recorder.services(/*underTestHarness=*/true));
    delegate.launch();
    EXPECT_EQ(std::count(recorder.steps.begin(), recorder.steps.end(), QStringLiteral("updater")), 0);
}

TEST(AppDelegate, AppearanceFollowsTheVariableOnlyWithAnOverriddenHome)
{
    struct Case {
        const char *name;
        bool homeOverridden;
        std::optional<QString> variable;
        std::optional<std::optional<Appearance>> applied; // none: the step does not run
    };
    const Case cases[] = {
        {"dark without a home override", false, QStringLiteral("dark"), std::nullopt},
        {"dark", true, QStringLiteral("dark"), std::optional<Appearance>(Appearance::Dark)},
        {"capital D is not dark", true, QStringLiteral("Dark"), std::optional<Appearance>(Appearance::Light)},
        {"any other value", true, QStringLiteral("solarized"), std::optional<Appearance>(Appearance::Light)},
        {"absent: the system's", true, std::nullopt, std::optional<std::optional<Appearance>>(std::in_place)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.homeOverridden = c.homeOverridden;
        recorder.appearanceVariable = c.variable;
        AppDelegate delegate(recorder.services());
        delegate.launch();
        if (!c.applied) {
            EXPECT_TRUE(recorder.applied.empty());
        } else {
            ASSERT_EQ(recorder.applied.size(), 1u);
            EXPECT_EQ(recorder.applied.front(), *c.applied);
        }
    }
}

// A home folder that cannot be read leaves the sidebar empty: the window says why over it, and says nothing
// when the home can be read.
TEST(AppDelegate, SaysWhyTheHomeFolderCannotBeRead)
{
    const QString reason = QStringLiteral("the home folder /srv/h\\xff cannot be read: its path is not valid UTF-8");
    struct Case {
        const char *name;
        std::optional<QString> problem;
        bool homeOverridden;
        const char *remedy; // in the alert; none when there is no alert
    };
    const Case cases[] = {
        {"KESTRUNE_HOME", reason, true, "KESTRUNE_HOME names this folder"},
        {"the user's own home", reason, false, "in your home folder"},
        {"a home that can be read", std::nullopt, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.homeProblem = c.problem;
        recorder.homeOverridden = c.homeOverridden;
        AppDelegate delegate(recorder.services());
        delegate.launch();
        QMessageBox *alert = delegate.window()->findChild<QMessageBox *>();
        if (!c.remedy) {
            EXPECT_FALSE(alert);
            continue;
        }
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->text(), QStringLiteral("Couldn't read the home folder"));
        const QString informative = alert->informativeText();
        EXPECT_TRUE(informative.startsWith(
            QStringLiteral("The home folder /srv/h\\xff cannot be read: its path is not valid UTF-8.\n\n")))
            << informative.toStdString();
        EXPECT_TRUE(informative.contains(QLatin1String(c.remedy))) << informative.toStdString();
    }
}

AboutDialog *aboutWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *about = qobject_cast<AboutDialog *>(window))
            return about;
    }
    return nullptr;
}

// Desktops whose window manager ignores the hints still offer to minimise Settings and About: choosing either
// again brings it back, and minimising either leaves the main window where it is.
TEST(AppDelegate, SettingsAndAboutComeBackFromMinimisedWithoutTheMainWindow)
{
    Recorder recorder;
    AppDelegate delegate(recorder.services());
    delegate.launch();
    delegate.action(AppDelegate::Action::Settings)->trigger();
    delegate.action(AppDelegate::Action::About)->trigger();
    const std::pair<const char *, QWidget *> windows[] = {{"Settings", delegate.settingsWindow()},
                                                          {"About", aboutWindow()}};
    for (const auto &[name, window] : windows) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(window);
        window->showMinimized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->isMinimized());
    }
    delegate.action(AppDelegate::Action::Settings)->trigger();
    delegate.action(AppDelegate::Action::About)->trigger();
    QCoreApplication::processEvents();
    for (const auto &[name, window] : windows) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());
        // A window manager minimises a window together with the one it is transient for, and X11 makes every
        // dialog transient: each is a window of its own.
        EXPECT_EQ(window->windowHandle()->transientParent(), nullptr);
        EXPECT_EQ(window->windowHandle()->type(), Qt::Window);
    }
}

// The same under a real window manager, which minimises windows itself as a click on a title bar's button
// does: openbox on an X server of the test's own, in a child process of this test on Qt's X11 platform.
TEST(WindowManager, SettingsAndAboutComeBackFromMinimisedWithoutTheMainWindow)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            GTEST_SKIP() << "openbox is not installed (AppDelegate.SettingsAndAbout… checks the same offscreen)";
        const ChildRun run = runOnOwnXServer("WindowManager.SettingsAndAboutComeBackFromMinimisedWithoutTheMainWindow",
                                             WithWindowManager::Openbox, openbox);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
        return;
    }

    // A pager's view of the X server: the windows' states as the window manager sets them.
    const XConnection connection(xcb_connect(nullptr, nullptr), xcb_disconnect);
    xcb_connection_t *const x = connection.get();
    ASSERT_FALSE(xcb_connection_has_error(x));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t wmState = internAtom(x, "WM_STATE");
    const xcb_atom_t changeState = internAtom(x, "WM_CHANGE_STATE");
    constexpr uint32_t kNormal = 1;
    constexpr uint32_t kIconic = 3;
    const auto stateOf = [&](const QWidget *window) {
        auto *reply = xcb_get_property_reply(x, xcb_get_property(x, 0, xcb_window_t(window->winId()), wmState, wmState, 0, 2),
                                             nullptr);
        uint32_t state = 0;
        if (reply && xcb_get_property_value_length(reply) >= 4)
            state = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        std::free(reply);
        return state;
    };
    // What a click on the minimise button amounts to: the window manager iconifies the window.
    const auto minimise = [&](const QWidget *window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(window->winId());
        message.type = changeState;
        message.data.data32[0] = kIconic;
        xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(x);
    };
    const auto reaches = [&](const QWidget *window, uint32_t state) {
        return pumpUntil([&] { return stateOf(window) == state; }, 20000);
    };

    Recorder recorder;
    AppDelegate delegate(recorder.services());
    delegate.launch();
    const QWidget *main = delegate.window();
    ASSERT_TRUE(reaches(main, kNormal)) << "no window manager manages the window";
    const struct {
        const char *name;
        AppDelegate::Action action;
        std::function<QWidget *()> window;
    } cases[] = {{"Settings", AppDelegate::Action::Settings, [&] { return delegate.settingsWindow(); }},
                 {"About", AppDelegate::Action::About, aboutWindow}};
    for (const auto &[name, action, shown] : cases) {
        SCOPED_TRACE(name);
        delegate.action(action)->trigger();
        const QWidget *window = shown();
        ASSERT_TRUE(window);
        // Shown and active: a late activation would undo the minimising below.
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window; }, 20000));
        ASSERT_TRUE(reaches(window, kNormal));
        minimise(window);
        ASSERT_TRUE(reaches(window, kIconic));
        pumpEvents(200);
        EXPECT_EQ(stateOf(main), kNormal) << "the main window went with it";
        delegate.action(action)->trigger();
        EXPECT_TRUE(reaches(window, kNormal)) << "still minimised";
        EXPECT_FALSE(window->isMinimized());
    }
}

TEST(Theme, ForcedAppearanceSetsAPaletteOfThatLightnessAndAnnouncesIt)
{
    auto &theme = Theme::shared();
    QSignalSpy changed(&theme, &Theme::changed);
    theme.apply(Appearance::Dark);
    EXPECT_TRUE(Theme::isDark(QApplication::palette()));
    EXPECT_GT(Theme::color(ColorRole::Label).lightness(), 128);
    theme.apply(Appearance::Light);
    EXPECT_FALSE(Theme::isDark(QApplication::palette()));
    EXPECT_LT(Theme::color(ColorRole::Label).lightness(), 128);
    EXPECT_GE(changed.count(), 2) << "custom-drawn views repaint on every switch";
    // Colour roles resolve against the palette they are given, so one palette can hold either look.
    EXPECT_NE(Theme::color(ColorRole::UserBubble, Theme::darkPalette()),
              Theme::color(ColorRole::UserBubble, Theme::lightPalette()));
}

TEST(Theme, WidgetsAndRenderedTextShareOneSetOfRoles)
{
    for (const auto appearance : {Appearance::Light, Appearance::Dark}) {
        const QPalette palette = appearance == Appearance::Dark ? Theme::darkPalette() : Theme::lightPalette();
        const TextPalette &text = TextPalette::forAppearance(appearance);
        EXPECT_EQ(appearanceOf(palette), appearance);
        // Roles without a palette colour are the rendered text's own.
        for (const auto role : {ColorRole::SyntaxKeyword, ColorRole::CodeBackground, ColorRole::Error,
                                ColorRole::ToolBubble, ColorRole::SystemGreen})
            EXPECT_EQ(Theme::color(role, palette), text.color(role)) << int(role);
        // Painting a surface without a widget gives what the forced palette paints.
        for (const auto role : {ColorRole::WindowBackground, ColorRole::ContentBackground, ColorRole::SelectedContent})
            EXPECT_EQ(Theme::color(role, palette), text.color(role)) << int(role);
    }
}

// On a busy machine the main thread has work queued when Quit is chosen (a list of a large home to show, a paint):
// the quit goes first, or the window stays up for as long as that work takes.
TEST(AppDelegate, QuitGoesAheadOfTheWorkQueuedBeforeIt)
{
    Recorder recorder;
    AppDelegate delegate(recorder.services());
    recorder.delegate = &delegate;
    delegate.launch();
    std::optional<bool> windowShownAtWork;
    QTimer::singleShot(0, qApp, [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { windowShownAtWork = delegate.window()->isVisible(); }, Qt::QueuedConnection);
        delegate.action(AppDelegate::Action::Quit)->trigger();
    });
    QApplication::exec();
    QCoreApplication::processEvents(); // the work, unless it ran before the event loop ended
    ASSERT_TRUE(windowShownAtWork.has_value());
    EXPECT_FALSE(*windowShownAtWork);
}

TEST(AppDelegate, QuitHidesTheWindowThenStopsBackgroundWorkThenFlushesTheIndexThenWritesAPendingSnapshot)
{
    QTemporaryDir folder;
    const auto path = folder.filePath(QStringLiteral("Sidebar-v2.bin"));
    std::vector<std::function<void()>> scheduled; // held back: the write stays pending
    SnapshotWriter writer(path, [&](double, std::function<void()> task) { scheduled.push_back(std::move(task)); });

    Recorder recorder;
    auto services = recorder.services();
    services.flushSnapshot = [&] {
        recorder.steps.push_back(QStringLiteral("flush snapshot"));
        writer.flush();
    };
    AppDelegate delegate(services);
    recorder.delegate = &delegate;
    delegate.launch();
    recorder.steps.clear();

    // Nothing pending: quitting writes nothing.
    AppDelegate idle(services);
    idle.shutdown();
    EXPECT_FALSE(QFileInfo::exists(path));
    recorder.steps.clear();
    delegate.window()->show(); // the other quit hid every window

    const auto project = makePair(QStringLiteral("A"), QStringLiteral("/srv/app/A.jsonl"), QStringLiteral("/srv/app"));
    writer.save(std::make_shared<const std::vector<Agent::Project>>(std::vector{project.second}));
    ASSERT_FALSE(QFileInfo::exists(path));

    // The event loop ends and the application announces it; an end that closes no window (quit() closes them
    // first, exit() does not), so the quit's own hiding shows.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();

    // The work is stopped first: no load still running can publish after the snapshot is written.
    EXPECT_EQ(recorder.steps, (std::vector<QString>{QStringLiteral("stop background work"), QStringLiteral("flush index"),
                                                    QStringLiteral("flush snapshot")}));
    EXPECT_TRUE(delegate.isBackgroundWorkStopped());
    // Before the waits and the writes, which may take seconds on a loaded machine, the window is gone.
    EXPECT_FALSE(recorder.windowShownAtStop);
    const auto restored = SidebarSnapshot::readFile(path);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->size(), 1u);
    EXPECT_EQ(restored->front().path, QStringLiteral("/srv/app"));
    delegate.shutdown();
    EXPECT_EQ(recorder.steps.size(), 3u) << "the quit sequence runs once";
}

} // namespace
