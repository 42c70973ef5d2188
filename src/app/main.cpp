// The Kestrune application: opens the main window on the user's home folder (KESTRUNE_HOME overrides it).
#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/main_window.h"
#include "app/sidebar_pane.h"
#include "base/background_work.h"
#include "base/library_messages.h"
#include "base/own_environment.h"
#include "platform/graphical_session.h"
#include "platform/heap.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// What Qt says while it starts, such as the folder it takes for XDG_RUNTIME_DIR when that is unset (a root shell,
// ssh, CI), at every start: information, as the program puts nothing there.
Q_LOGGING_CATEGORY(startLog, "kestrune.start", QtWarningMsg)

// The application, made while what Qt says follows the program's rules.
std::unique_ptr<QApplication> startQt(int &argumentCount, char **arguments)
{
    kestrune::installLibraryMessageRouting();
    const kestrune::LibraryMessageScope messages(startLog());
    return std::make_unique<QApplication>(argumentCount, arguments);
}

// For the live-load benchmark: how late a 100 ms timer fires on the main thread, which is how long anything
// queued there waits. Reported once a second as "main-thread-latency TICKS MEAN_MS MAX_MS".
void startLatencyProbe()
{
    struct Probe {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 reported = 0;
        int ticks = 0;
        double total = 0;
        double longest = 0;
    };
    auto *timer = new QTimer(qApp);
    timer->setTimerType(Qt::PreciseTimer);
    auto probe = std::make_shared<Probe>();
    probe->clock.start();
    QObject::connect(timer, &QTimer::timeout, [probe] {
        const qint64 now = probe->clock.nsecsElapsed();
        const double late = std::max(0.0, double(now - probe->last) / 1e6 - 100);
        probe->last = now;
        ++probe->ticks;
        probe->total += late;
        probe->longest = std::max(probe->longest, late);
        if (now - probe->reported < 1'000'000'000)
            return;
        std::printf("main-thread-latency %d %.2f %.2f\n", probe->ticks, probe->total / probe->ticks, probe->longest);
        std::fflush(stdout);
        *probe = Probe{probe->clock, now, now};
    });
    timer->start(100);
}

// Reports when the window it watches is hidden, as "window-hidden MS" on the system clock.
class HideReport final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !std::exchange(m_reported, true)) {
            std::printf("window-hidden %lld\n", QDateTime::currentMSecsSinceEpoch());
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // before any thread: see OwnEnvironment
    kestrune::Heap::limitArenas(); // before any thread allocates
    kestrune::Heap::reuseLargeBlocks();
    QElapsedTimer launched;
    launched.start();
    namespace Session = kestrune::GraphicalSession;
    auto probes = Session::Probes::real();
    const auto platform = Session::choosePlatform(Session::Setting::current(argc, argv), probes);
    if (!platform) {
        std::fprintf(stderr, "kestrune: %s\n", qPrintable(platform.error()));
        return 1;
    }
    // On Qt's command line rather than in QT_QPA_PLATFORM, which the programs Kestrune starts (a terminal to
    // resume in) would inherit: taking it out again once Qt has started would change the environment while
    // Qt's threads run.
    QByteArray platformOption = "-platform";
    QByteArray platformName = *platform;
    std::vector<char *> arguments(argv, argv + argc);
    if (!platformName.isEmpty())
        arguments.insert(arguments.begin() + std::min(argc, 1), {platformOption.data(), platformName.data()});
    int argumentCount = int(arguments.size());
    arguments.push_back(nullptr);
    const auto application = startQt(argumentCount, arguments.data());
    probes.closeConnections(); // Qt has its own now
    kestrune::setUpApplication();
    kestrune::AppDelegate delegate;
    delegate.launch();

    if (qEnvironmentVariableIsSet("KESTRUNE_LATENCY_PROBE"))
        startLatencyProbe();
    // For the start-up benchmark: report when the first sidebar row is on screen, on the clock the
    // benchmark started the process by, and stop.
    if (qEnvironmentVariableIsSet("KESTRUNE_STARTUP_PROBE")) {
        QObject::connect(&delegate.window()->splitView().sidebar(), &kestrune::SidebarPane::firstRowPainted, [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-row-painted %lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }
    // For the quit probe: Quit chosen this many milliseconds after launch, as Ctrl+Q would, wherever the
    // first load has got to by then; and, to choose such moments by, when the first load ended, reported as
    // "first-load-finished MS". How long the quit took is measured from when the key would have been pressed,
    // however late the main thread gets to it: that moment and the one the window went, as "quit-due MS" and
    // "window-hidden MS" on the system clock (milliseconds since 1970), which the probe compares with when the
    // process ended.
    bool quitAfterSet = false;
    HideReport hideReport;
    if (const int quitAfter = qEnvironmentVariableIntValue("KESTRUNE_QUIT_AFTER_MS", &quitAfterSet); quitAfterSet) {
        QTimer::singleShot(std::max(quitAfter, 0), Qt::PreciseTimer, delegate.action(kestrune::AppDelegate::Action::Quit),
                           &QAction::trigger);
        std::printf("quit-due %lld\n", QDateTime::currentMSecsSinceEpoch() + std::max(quitAfter, 0));
        std::fflush(stdout);
        delegate.window()->installEventFilter(&hideReport);
        QObject::connect(&delegate.window()->splitView().sidebar(), &kestrune::SidebarPane::firstLoadFinished,
                         [&launched] {
                             std::printf("first-load-finished %lld\n", static_cast<long long>(launched.elapsed()));
                             std::fflush(stdout);
                         });
    }
    const int status = QApplication::exec();
    // Normally run by aboutToQuit already; once only.
    delegate.shutdown();
    // For the quit probe: how long after the stop request each owner of background work was found idle, as
    // "stop-waited MS NAME" ("-" for one still busy at the deadline), in the order waited for.
    if (quitAfterSet) {
        for (const auto &waited : kestrune::BackgroundWork::shared().stopWaits()) {
            const QByteArray after = waited.idleAfter ? QByteArray::number(qint64(waited.idleAfter->count())) : "-";
            std::printf("stop-waited %s %s\n", after.constData(), qPrintable(waited.name));
        }
        std::fflush(stdout);
    }
    // The quit sequence has stopped the background work and written what the program keeps. When some of
    // that work did not end in time it may still use the application and the static caches: tearing them
    // down under it would crash, so the process ends here instead.
    if (!delegate.isBackgroundWorkStopped()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
