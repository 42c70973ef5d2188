#include "app/window_front.h"

#include <QWidget>

namespace kestrune {

void bringToFront(QWidget &window)
{
    // Raising and activating leave a minimised window where it is, on every window system.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace kestrune
