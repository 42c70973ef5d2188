// Prints, as JSON, what the agent providers find under a home folder. Never writes to the home; --search writes
// its index into the folder it is given or a temporary one.
#include "commands.h"
#include "dump_command.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    // The first command is the one run when no option chooses another.
    const kestrune::dump::Command commands[] = {
        kestrune::dump::listCommand(),
        kestrune::dump::sessionCommand(),
        kestrune::dump::loadAllCommand(),
        kestrune::dump::loaderCommand(),
        kestrune::dump::searchCommand(),
    };
    return kestrune::dump::runDump(QCoreApplication::arguments(), commands);
}
