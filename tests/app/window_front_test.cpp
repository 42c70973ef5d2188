/*
 * Takes one widget through being maximised, minimised and closed, and checks that bringToFront
 * shows it again without losing the maximised state.
 */
#include "app/window_front.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(WindowFront, RestoresAMinimisedWindowAndLeavesAMaximisedOneSo)
{
    QWidget window;
    window.showMaximized();
    QCoreApplication::processEvents();
    bringToFront(window);
    EXPECT_TRUE(window.isMaximized()) << "a maximised window stays maximised";

    window.showMinimized();
    // The minimising must take effect first, or bringToFront would have nothing to restore.
    QCoreApplication::processEvents();
    bringToFront(window);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isMaximized()) << "restored to where it was";
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &window);

    window.close();
    bringToFront(window);
    EXPECT_TRUE(window.isVisible()) << "a closed window comes back";
}

} // namespace
} // namespace kestrune
