// Prints what the agent providers find under a home folder. Never writes anything.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTextStream(stdout) << "no providers yet\n";
    return 0;
}
