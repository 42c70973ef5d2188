#pragma once

#include <QByteArray>

#include <memory>

namespace kestrune {

// Brings another program's window to the front, as far as the desktop lets one program do that: on X11
// through the window manager's EWMH protocol (the window listed in _NET_CLIENT_LIST whose _NET_WM_PID is
// the process, activated with _NET_ACTIVE_WINDOW); on Wayland no program may raise another's window, so
// nothing is ever activated there. Thread: any (each call opens its own connection); blocking.
class DesktopWindows {
public:
    virtual ~DesktopWindows();

    enum class Activation {
        NoWindow,  // the process has no normal top-level window (or none can be seen)
        Activated, // the window manager was asked to activate it
        Failed,    // the request could not be sent
    };

    // Activates a normal top-level window of the process.
    virtual Activation activateProcess(qint32 pid) = 0;

    // The user's desktop: X11 when DISPLAY names a server and the session is not a Wayland one.
    [[nodiscard]] static std::unique_ptr<DesktopWindows> make();
    // The X server of the given display name.
    [[nodiscard]] static std::unique_ptr<DesktopWindows> x11(const QByteArray &display);

    // Whether this process can show a window at all: a platform chosen through QT_QPA_PLATFORM, a Wayland
    // display, or an X server that answers at DISPLAY. Without one Qt aborts with advice that does not help.
    [[nodiscard]] static bool hasGraphicalSession();
};

} // namespace kestrune
