#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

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
        Ambiguous, // the process has several, and which one is wanted is not known
    };

    // Activates the process's normal top-level window. A process with several (a terminal that keeps all its
    // windows in one process) has only the one activated that holds knownWindow, a window id such as the
    // WINDOWID a terminal gives the programs it runs: any other may hold other work.
    virtual Activation activateProcess(qint32 pid, std::optional<quint32> knownWindow) = 0;

    // The user's desktop: X11 when DISPLAY names a server and the session is not a Wayland one.
    [[nodiscard]] static std::unique_ptr<DesktopWindows> make();
    // The X server of the given display name.
    [[nodiscard]] static std::unique_ptr<DesktopWindows> x11(const QByteArray &display);
};

} // namespace kestrune
