/*
 * Runs every linked test inside one QApplication, with the environment prepared before it starts
 * and the bundled fonts registered once it exists.
 */
#include "base/own_environment.h"
#include "render/chat_font_settings.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../tsan_options.h"

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // as the programs do, before any thread
    // The final 0 keeps a value that is already set, so a caller can choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QApplication application(argc, argv);
    kestrune::registerBundledFonts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
