/*
 * Runs the render tests with a QGuiApplication alive throughout, created before the fonts are
 * registered because Qt's font handling and text layout depend on it.
 */
#include "base/own_environment.h"
#include "render/chat_font_settings.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "../test_process.h"
#include "../tsan_options.h"

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // as the programs do, before any thread
    kestrune::testing::setUpTestProcess();
    QGuiApplication application(argc, argv);
    kestrune::registerBundledFonts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
