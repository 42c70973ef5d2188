#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// Read before main, so every way of starting a test (ctest, by hand, test discovery) gets the suppressions.
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1 suppressions=" KESTRUNE_TSAN_SUPPRESSIONS;
}
#endif

int main(int argc, char **argv)
{
    // Discovery runs the binaries at build time, where there is no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
