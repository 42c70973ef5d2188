#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tsan_options.h"

int main(int argc, char **argv)
{
    // Discovery runs the binaries at build time, where there is no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
