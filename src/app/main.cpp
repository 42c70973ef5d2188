// The Kestrune application: opens the main window on the user's home folder (KESTRUNE_HOME overrides it).
#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/main_window.h"
#include "app/sidebar_pane.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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
    // Everything the program writes is on disk by now: settings on every change, the search index and the
    // sidebar snapshot when the application quit. Store scans, renders and find scans may still run on other
    // threads, and nothing cancels them; tearing the application and the static caches down under them
    // crashes (text measured without a font database, caches used after their destruction). End here.
    std::fflush(nullptr);
    std::_Exit(status);
}
