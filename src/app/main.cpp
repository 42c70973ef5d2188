// The Kestrune application: opens the main window on the user's home folder (KESTRUNE_HOME overrides it).
#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/main_window.h"
#include "app/sidebar_pane.h"
#include "platform/heap.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    kestrune::Heap::limitArenas(); // before any thread allocates
    QApplication application(argc, argv);
    kestrune::setUpApplication();
    kestrune::AppDelegate delegate;
    delegate.launch();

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
    const int status = QApplication::exec();
    // Normally run by aboutToQuit already; once only.
    delegate.shutdown();
    // The quit sequence has stopped the background work and written what the program keeps. When some of
    // that work did not end in time it may still use the application and the static caches: tearing them
    // down under it would crash, so the process ends here instead.
    if (!delegate.isBackgroundWorkStopped()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
