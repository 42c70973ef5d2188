#include "base/own_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tsan_options.h"

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // as the programs do, before any thread
    // Discovery runs the binaries at build time, where there is no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
