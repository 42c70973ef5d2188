#include "app/about_dialog.h"

#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// A window manager centres the title, in bold, between the title bar's buttons: the window leaves it room
// for three buttons of 24 px on either side. The window keeps its size and offers only to close.
TEST(AboutDialog, IsWideEnoughForItsTitleAndOffersOnlyToClose)
{
    AboutDialog dialog;
    dialog.show();
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Kestrune"));
    EXPECT_GE(dialog.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 2 * 3 * 24);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

} // namespace
