// Prints, as JSON, what the agent providers find under a home folder. Never writes to the home; --search writes
// its index into the folder it is given or a temporary one.
#include "base/background_work.h"
#include "commands.h"
#include "dump_command.h"
#include "platform/heap.h"

#include <QByteArrayList>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    kestrune::Heap::limitArenas(); // as the application's main does
    kestrune::Heap::reuseLargeBlocks();
    const QCoreApplication application(argc, argv);
    // The first command is the one run when no option chooses another.
    const kestrune::dump::Command commands[] = {
        kestrune::dump::listCommand(),
        kestrune::dump::sessionCommand(),
        kestrune::dump::loadAllCommand(),
        kestrune::dump::loaderCommand(),
        kestrune::dump::searchCommand(),
        kestrune::dump::statsCommand(),
        kestrune::dump::linksCommand(),
    };
    // Not QCoreApplication::arguments(): a path that is not valid text would come out of it as another path.
    QByteArrayList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.push_back(QByteArray(argv[index]));
    const int status = kestrune::dump::runDump(arguments, commands);
    // Scans and statistics may still run on other threads; they end before the application and the static
    // caches they use. Work that outlives the wait would crash their teardown, so the process ends here then.
    const QStringList busy = kestrune::BackgroundWork::shared().stopAll(std::chrono::seconds(5));
    if (!busy.isEmpty()) {
        std::fprintf(stderr, "kestrune-dump: still running at exit: %s\n", qPrintable(busy.join(QStringLiteral(", "))));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
