// The Kestrune application: opens the main window on the user's home folder (KESTRUNE_HOME overrides it).
#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/main_window.h"
#include "app/sidebar_pane.h"

#include <QApplication>
#include <QThreadPool>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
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
    // Background work that measures text (the render warm-up) needs the application's font database, which
    // goes with the application: let it end first.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
