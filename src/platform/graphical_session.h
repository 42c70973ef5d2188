#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace kestrune {

// Whether this process can show a window, decided before Qt is asked to: when the display server Qt picks
// does not answer, Qt aborts with advice about reinstalling the program. Thread: any; the real probes block
// for as long as a local connection takes.
namespace GraphicalSession {

// What the choice reads from the environment and the command line.
struct Setting {
    QByteArray platform{};         // QT_QPA_PLATFORM, or a -platform argument, which wins over it
    QByteArray waylandDisplay{};   // WAYLAND_DISPLAY
    bool waylandSocket = false;    // WAYLAND_SOCKET is set: the compositor handed over a connection
    QByteArray runtimeDirectory{}; // XDG_RUNTIME_DIR, where Wayland sockets named without a path lie
    QByteArray sessionType{};      // XDG_SESSION_TYPE
    QByteArray display{};          // DISPLAY

    [[nodiscard]] static Setting current(int argc, const char *const *argv);
};

// Whether a display server accepts a connection.
struct Probes {
    std::function<bool(const QByteArray &socketPath)> wayland{};
    std::function<bool(const QByteArray &display)> x11{};
    // What the real probes keep open: an X server that resets when its last client leaves (a bare Xvfb)
    // would otherwise reset between the probe and Qt's own connection, and refuse Qt's.
    std::shared_ptr<void> heldConnections{};

    // The X11 probe keeps the connection it made until closeConnections(), to be called once Qt has its own.
    [[nodiscard]] static Probes real();
    void closeConnections() { heldConnections.reset(); }
};

// The platform Qt is to use. Empty leaves Qt's own choice, which finds a display server that answers (or
// is a platform without one, such as offscreen); "wayland" or "xcb" when Qt's own choice could fall on a
// display server that does not answer while the other one does. The failure is one line for the user that
// says what was tried.
[[nodiscard]] Result<QByteArray, QString> choosePlatform(const Setting &setting, const Probes &probes);

} // namespace GraphicalSession
} // namespace kestrune
