#include "app/app_delegate.h"

#include "app/about_dialog.h"
#include "app/active_sessions_menu.h"
#include "app/chat_view.h"
#include "app/desktop_alerts.h"
#include "app/main_menu.h"
#include "app/main_split_view.h"
#include "app/main_window.h"
#include "app/message_text_view.h"
#include "app/project_stats_view.h"
#include "app/settings_window.h"
#include "app/sidebar_pane.h"
#include "app/sidebar_view.h"
#include "app/symbols.h"
#include "app/update_checker.h"
#include "app/window_front.h"
#include "base/background_work.h"
#include "base/json.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/testing.h"
#include "live/live_session_resolution.h"
#include "live/session_notifier.h"
#include "platform/desktop_notifications.h"
#include "platform/heap.h"
#include "loading/data_loader.h"
#include "loading/session_watcher.h"
#include "loading/sidebar_snapshot.h"
#include "render/message_render_cache.h"
#include "search/search_indexer.h"
#include "store/home_directory.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

namespace kestrune {

AppDelegate::Services AppDelegate::Services::standard()
{
    Services services;
    services.environment = [](const char *name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    services.homeOverridden = [] { return HomeDirectory::override().has_value(); };
    services.homeProblem = []() -> std::optional<QString> {
        auto home = HomeDirectory::existingPath();
        if (home)
            return std::nullopt;
        return std::move(home).error();
    };
    services.applyAppearance = [](std::optional<Appearance> appearance) { Theme::shared().apply(appearance); };
    services.makeWindow = [] { return new MainWindow(new SidebarView, new ChatView); };
    // The view and its height are thrown away: the point is that fonts and layout are loaded before the
    // first chat opens.
    services.startRenderWarmup = [] {
        RenderWarmup::start([](const AttributedText &sample) {
            MessageTextView view;
            view.setText(sample);
            (void)view.height(600);
        });
    };
    services.startWatcher = [] { SessionWatcher::shared().start(); };
    services.startLivePoll = [] { SessionActivity::shared().start(); };
    services.startUpdater = [] { UpdateChecker::make(); };
    // The desktop asks for no permission: notifications can be shown when its notification service answers.
    services.requestNotificationPermission = [](std::function<void(bool)> done) {
        DesktopNotifications::shared().checkAvailable(std::move(done));
    };
    services.useDesktopNotifications = [](SessionNotifier &notifier) {
        notifier.useDesktop(DesktopNotifications::shared());
    };
    services.stopBackgroundWork = [] {
        const QStringList busy = BackgroundWork::shared().stopAll(kStopTimeout);
        if (!busy.isEmpty())
            qWarning("Background work still running at quit: %s", qPrintable(busy.join(QStringLiteral(", "))));
        return busy.isEmpty();
    };
    services.flushSearchIndex = [] { SearchIndexer::flush(); };
    services.flushSnapshot = [] { SidebarSnapshot::flushAndWait(); };
    services.underTestHarness = isRunningTests();
    return services;
}

AppDelegate::AppDelegate(Services services, QObject *parent) : QObject(parent), m_services(std::move(services))
{
    makeActions();
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::shutdown);
    m_releaseHeap.setSingleShot(true);
    m_releaseHeap.setInterval(kReleaseHeapDelay);
    connect(&m_releaseHeap, &QTimer::timeout, this, [] {
        json::releaseSpareRoom();
        Heap::releaseFree();
    });
}

AppDelegate::~AppDelegate()
{
    NotificationCenter::shared().removeObserver(m_activityObserver);
    delete m_window;
    delete m_settings;
    delete m_about;
}

void AppDelegate::makeActions()
{
    struct Entry {
        const char *title;
        QKeySequence key;
        void (AppDelegate::*slot)();
    };
    const Entry entries[] = {
        {"About Kestrune", {}, &AppDelegate::showAbout},
        {"Check for Updates…", {}, &AppDelegate::checkForUpdates},
        {"Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma), &AppDelegate::showSettings},
        {"Hide Kestrune", QKeySequence(Qt::CTRL | Qt::Key_H), nullptr},
        {"Quit Kestrune", QKeySequence(Qt::CTRL | Qt::Key_Q), nullptr},
    };
    for (const auto &entry : entries) {
        auto *action = new QAction(QString::fromUtf8(entry.title), this);
        action->setShortcut(entry.key);
        action->setShortcutContext(Qt::ApplicationShortcut);
        if (entry.slot)
            connect(action, &QAction::triggered, this, entry.slot);
        m_actions.push_back(action);
    }
    action(Action::Settings)->setIcon(Symbols::icon(QStringLiteral("gearshape"), Theme::color(ColorRole::Label), 16));
    connect(action(Action::Hide), &QAction::triggered, this, [this] {
        if (m_window)
            m_window->showMinimized();
    });
    // Posted, so that a menu that chose it closes first, but ahead of the work already waiting: on a busy machine a
    // list of a large home waiting to be shown would keep the window up for as long as showing it takes. The event
    // is what QCoreApplication::quit() sends.
    connect(action(Action::Quit), &QAction::triggered, qApp,
            [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit), Qt::HighEventPriority); });
}

MainWindow *AppDelegate::window() const
{
    return m_window;
}

SettingsWindow *AppDelegate::settingsWindow() const
{
    return m_settings;
}

QAction *AppDelegate::action(Action action) const
{
    return m_actions[std::size_t(action)];
}

void AppDelegate::launch()
{
    // 1. The forced appearance, honoured only with an overridden home folder.
    if (m_services.homeOverridden())
        m_services.applyAppearance(appearanceOverride(true, m_services.environment("KESTRUNE_APPEARANCE")));

    // 2. The window, with the menus that live in it; its sidebar starts the first load.
    delete m_window;
    m_window = m_services.makeWindow();
    installMainMenu(*m_window->menuBar(), *this, *m_window);
    m_window->show();
    // The first load, a chat or statistics replaced leave free pages in the heap; they go back to the system
    // once things are quiet, so a long session does not keep the peak of every chat it opened.
    connect(&m_window->splitView().sidebar(), &SidebarPane::firstLoadFinished, &m_releaseHeap,
            qOverload<>(&QTimer::start));
    connect(&m_window->splitView().chat(), &ChatPane::sessionLoaded, &m_releaseHeap, qOverload<>(&QTimer::start));
    connect(&m_window->splitView().stats(), &ProjectStatsView::rendered, &m_releaseHeap,
            [this](qsizetype loaded, qsizetype total) {
                if (loaded == total)
                    m_releaseHeap.start();
            });
    if (m_services.useTrayIcon)
        makeTrayIcon();

    // 3. Bring it forward; over it, why its sidebar stays empty when the home folder cannot be read.
    m_window->raise();
    m_window->activateWindow();
    if (m_services.homeProblem) {
        if (const auto problem = m_services.homeProblem()) {
            qWarning("%s", qPrintable(*problem));
            Alert::unreadableHome(*problem, m_services.homeOverridden()).show(m_window);
        }
    }

    // 4-6. Background services.
    m_services.startRenderWarmup();
    m_services.startWatcher();
    m_services.startLivePoll();

    // 7. The update checker, never under tests.
    if (!m_services.underTestHarness && !UpdateChecker::shared())
        m_services.startUpdater();

    // 8-11. The live-session notifier.
    auto &notifier = SessionNotifier::shared();
    const QPointer<AppDelegate> self(this);
    notifier.isOnScreen = [self](const SessionActivity::Live &live) { return self && self->isShowing(live); };
    notifier.open = [self](const SessionActivity::Live &live) {
        if (self)
            self->openLiveSession(live);
    };
    notifier.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    notifier.previewText = [](const SessionActivity::Live &live) -> std::optional<QString> {
        const auto resolved = resolveLiveSession(live, *DataLoader::shared().projects());
        return resolved ? resolved->first.previewText() : std::nullopt;
    };
    if (m_services.useDesktopNotifications)
        m_services.useDesktopNotifications(notifier);
    if (m_services.requestNotificationPermission) {
        notifier.requestAuthorization = [request = m_services.requestNotificationPermission](
                                            std::function<void(bool)> done) {
            request([done = std::move(done)](bool granted) {
                // The answer may come on any thread; the notifier lives on the main one.
                if (isMainThread())
                    done(granted);
                else
                    runOnMainThread([done, granted] { done(granted); });
            });
        };
        notifier.askAuthorization();
    }
    NotificationCenter::shared().removeObserver(m_activityObserver);
    m_activityObserver = NotificationCenter::shared().addObserver(
        Notifications::sessionActivityChanged, [](const Notification &) { SessionNotifier::shared().activityChanged(); });
}

void AppDelegate::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // The windows go at once: what follows waits for the background work and writes files, seconds on a loaded
    // machine, which a window left up would show frozen. A window the quit closed has kept its frame already.
    std::optional<MainWindow::Frame> frame;
    if (m_window && m_window->isVisible())
        frame = m_window->frame();
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->hide();
    if (m_tray)
        m_tray->hide();
    if (frame)
        m_window->saveFrame(*frame);
    // Before the flushes: a load stopped now publishes nothing, so the snapshot written last is final.
    m_backgroundWorkStopped = !m_services.stopBackgroundWork || m_services.stopBackgroundWork();
    m_services.flushSearchIndex();
    m_services.flushSnapshot();
}

bool AppDelegate::isShowing(const SessionActivity::Live &live) const
{
    if (!m_window)
        return false;
    const auto shown = m_window->splitView().chat().current();
    return shown && shown->first.providerType() == live.provider && shown->first.id() == live.sessionId;
}

void AppDelegate::openLiveSession(const SessionActivity::Live &live)
{
    const auto projects = DataLoader::shared().projects();
    const auto resolved = resolveLiveSession(live, *projects);
    if (!resolved || !m_window)
        return;
    bringToFront(*m_window);
    m_window->splitView().show(resolved->first, resolved->second);
}

void AppDelegate::openActiveSession(const QString &key)
{
    const auto &live = SessionActivity::shared().byKey();
    const auto it = live.constFind(key);
    if (it != live.cend())
        openLiveSession(*it);
}

void AppDelegate::fillActiveSessionsMenu(QMenu &menu)
{
    const auto &live = SessionActivity::shared().byKey();
    // Only a menu with live sessions needs the loaded list.
    const auto projects = live.isEmpty() ? std::make_shared<const std::vector<Agent::Project>>()
                                         : DataLoader::shared().projects();
    const auto entries = ActiveSessionsMenu::entries(live, *projects);
    const QPointer<AppDelegate> self(this);
    ActiveSessionsMenu::fill(menu, entries, [self](const QString &key) {
        if (self)
            self->openActiveSession(key);
    });
}

void AppDelegate::makeTrayIcon()
{
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(applicationIcon(), this);
    m_tray->setToolTip(QStringLiteral("Kestrune"));
    m_trayMenu = std::make_unique<QMenu>();
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] {
        fillActiveSessionsMenu(*m_trayMenu);
        // What the Dock adds to every application's menu.
        m_trayMenu->addSeparator();
        m_trayMenu->addAction(QStringLiteral("Show Kestrune"), this, [this] {
            if (m_window)
                bringToFront(*m_window);
        });
        m_trayMenu->addAction(action(Action::Quit));
    });
    m_tray->setContextMenu(m_trayMenu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && m_window)
            bringToFront(*m_window);
    });
    m_tray->show();
}

void AppDelegate::showAbout()
{
    if (!m_about) {
        // Without a parent: a window manager minimises a window together with the one it belongs to.
        m_about = new AboutDialog;
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringToFront(*m_about);
}

void AppDelegate::showSettings()
{
    if (!m_settings)
        m_settings = new SettingsWindow;
    m_settings->showAndRefresh();
}

void AppDelegate::checkForUpdates()
{
    UpdateChecker::make().checkForUpdates(m_window);
}

} // namespace kestrune
