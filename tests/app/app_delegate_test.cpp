#include "app/app_delegate.h"

#include "app/main_window.h"
#include "app/theme.h"
#include "fake_panes.h"
#include "live/session_notifier.h"
#include "loading/sidebar_snapshot.h"
#include "loading/snapshot_writer.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Services that record each step under its name and touch nothing of the user's.
struct Recorder {
    std::vector<QString> steps;
    bool homeOverridden = true;
    std::optional<QString> appearanceVariable;
    std::vector<std::optional<Appearance>> applied;
    bool windowShownAtWarmup = false;
    AppDelegate *delegate = nullptr;

    AppDelegate::Services services(bool underTestHarness = true)
    {
        AppDelegate::Services s;
        s.environment = [this](const char *name) -> std::optional<QString> {
            return QByteArray(name) == "KESTRUNE_APPEARANCE" ? appearanceVariable : std::nullopt;
        };
        s.homeOverridden = [this] { return homeOverridden; };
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

TEST(AppDelegate, QuitStopsBackgroundWorkThenFlushesTheIndexThenWritesAPendingSnapshot)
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
    delegate.launch();
    recorder.steps.clear();

    // Nothing pending: quitting writes nothing.
    AppDelegate idle(services);
    idle.shutdown();
    EXPECT_FALSE(QFileInfo::exists(path));
    recorder.steps.clear();

    const auto project = makePair(QStringLiteral("A"), QStringLiteral("/srv/app/A.jsonl"), QStringLiteral("/srv/app"));
    writer.save({project.second});
    ASSERT_FALSE(QFileInfo::exists(path));

    // The real quit path: the event loop ends and the application announces it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();

    // The work is stopped first: no load still running can publish after the snapshot is written.
    EXPECT_EQ(recorder.steps, (std::vector<QString>{QStringLiteral("stop background work"), QStringLiteral("flush index"),
                                                    QStringLiteral("flush snapshot")}));
    EXPECT_TRUE(delegate.isBackgroundWorkStopped());
    const auto restored = SidebarSnapshot::readFile(path);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->size(), 1u);
    EXPECT_EQ(restored->front().path, QStringLiteral("/srv/app"));
    delegate.shutdown();
    EXPECT_EQ(recorder.steps.size(), 3u) << "the quit sequence runs once";
}

} // namespace
