#pragma once

#include "app/theme.h"
#include "live/session_activity.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QSystemTrayIcon;
class QMenu;

namespace kestrune {

class AboutDialog;
class SessionNotifier;
class MainWindow;
class SettingsWindow;

// The application itself: runs the launch sequence that brings up the main window and every background
// service in a fixed order, owns the window for the rest of the run, answers the application-wide menu
// actions (About, Settings, updates, hide, quit, live sessions) and saves cached state when the
// application quits. Thread: main only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // How long the quit waits for the background work before it gives up on tearing down in order.
    static constexpr std::chrono::milliseconds kStopTimeout{2000};
    // How long after a chat or statistics were shown the free heap pages go back to the system.
    static constexpr std::chrono::milliseconds kReleaseHeapDelay{1000};

    enum class Action { About, CheckForUpdates, Settings, Hide, Quit };

    // The launch and quit steps, replaceable so tests can watch the order and keep the user's files out.
    struct Services {
        // An environment variable's value; none when it is not set.
        std::function<std::optional<QString>(const char *name)> environment;
        std::function<bool()> homeOverridden;
        // Why the home folder in effect cannot be read; nothing when it can.
        std::function<std::optional<QString>()> homeProblem;
        std::function<void(std::optional<Appearance>)> applyAppearance;
        std::function<MainWindow *()> makeWindow;
        std::function<void()> startRenderWarmup;
        std::function<void()> startWatcher;
        std::function<void()> startLivePoll;
        std::function<void()> startUpdater;
        // Asks to show notifications; the answer goes to the callback.
        std::function<void(std::function<void(bool granted)>)> requestNotificationPermission;
        // Where the notifier shows its notifications.
        std::function<void(SessionNotifier &)> useDesktopNotifications;
        // Asks the work on other threads to stop and waits for it, a bounded time; false when some of it
        // still runs.
        std::function<bool()> stopBackgroundWork;
        std::function<void()> flushSearchIndex;
        std::function<void()> flushSnapshot;
        bool underTestHarness = false;
        bool useTrayIcon = true;

        // The real steps.
        [[nodiscard]] static Services standard();
    };

    explicit AppDelegate(Services services = Services::standard(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; the window is shown when it returns.
    void launch();
    // The quit sequence: the window's frame, every window hidden, a stop of the background work, the search
    // index manifest, then a waiting sidebar snapshot. Runs once.
    void shutdown();
    // Whether the quit sequence found every background task ended: only then may the process tear down
    // what those tasks use (the application object, static caches).
    [[nodiscard]] bool isBackgroundWorkStopped() const { return m_backgroundWorkStopped; }

    [[nodiscard]] MainWindow *window() const;
    [[nodiscard]] QAction *action(Action action) const;
    [[nodiscard]] QSystemTrayIcon *trayIcon() const { return m_tray; }

    // Whether the chat shows that live session now.
    [[nodiscard]] bool isShowing(const SessionActivity::Live &live) const;
    // Brings the window forward and shows the live session; nothing when it cannot be resolved.
    void openLiveSession(const SessionActivity::Live &live);
    // The action of an active-session menu entry; nothing when the session stopped being live.
    void openActiveSession(const QString &key);
    // Rebuilds a menu of the live sessions.
    void fillActiveSessionsMenu(QMenu &menu);

    void showAbout();
    void showSettings();
    void checkForUpdates();

    [[nodiscard]] SettingsWindow *settingsWindow() const;

private:
    void makeActions();
    void makeTrayIcon();

    Services m_services;
    QPointer<MainWindow> m_window;
    QPointer<SettingsWindow> m_settings;
    QPointer<AboutDialog> m_about;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    std::vector<QAction *> m_actions;
    quint64 m_activityObserver = 0;
    QTimer m_releaseHeap; // after a chat or statistics were shown, once things are quiet
    bool m_shutDown = false;
    bool m_backgroundWorkStopped = false;
};

} // namespace kestrune
