/*
 * Decides whether a display server answers and which platform name, if any, must be forced on Qt.
 * Setting::current() takes a snapshot of the environment and arguments, Probes::real() supplies
 * the connection tests, and choosePlatform() runs them through Attempts, which gathers a reason
 * for each failed try. Those reasons become the error text when nothing usable is found.
 */
#include "platform/graphical_session.h"

#include <QStringList>

#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace kestrune::GraphicalSession {
namespace {

// The socket a Wayland client connects to, as libwayland finds it; empty when it finds none.
QByteArray waylandSocketPath(const Setting &setting)
{
    // With waylandDisplay "wayland-1" and runtimeDirectory "/run/user/1000" the result is
    // "/run/user/1000/wayland-1"; an absolute name needs no runtime directory.
    const QByteArray name = setting.waylandDisplay.isEmpty() ? QByteArrayLiteral("wayland-0") : setting.waylandDisplay;
    if (name.startsWith('/'))
        return name;
    if (setting.runtimeDirectory.isEmpty())
        return {};
    return setting.runtimeDirectory + '/' + name;
}

// The X11 probe's connections, closed when the last owner lets go.
class XConnections {
public:
    XConnections() = default;
    // A copy would disconnect the same connections a second time in its destructor.
    XConnections(const XConnections &) = delete;
    XConnections &operator=(const XConnections &) = delete;
    ~XConnections()
    {
        for (xcb_connection_t *connection : m_connections)
            xcb_disconnect(connection);
    }

    void keep(xcb_connection_t *connection) { m_connections.push_back(connection); }

private:
    std::vector<xcb_connection_t *> m_connections;
};

// Runs the probes for one choice and remembers why each failed. It holds references, so the
// Setting and Probes must outlive it.
class Attempts {
public:
    Attempts(const Setting &setting, const Probes &probes) : m_setting(setting), m_probes(probes) {}

    bool wayland()
    {
        if (m_setting.waylandSocket)
            return true; // a connection handed over cannot be tried without using it up
        const QByteArray path = waylandSocketPath(m_setting);
        if (path.isEmpty()) {
            m_tried << (m_setting.waylandDisplay.isEmpty()
                            ? QStringLiteral("neither WAYLAND_DISPLAY nor XDG_RUNTIME_DIR is set")
                            : QStringLiteral("WAYLAND_DISPLAY names %1 but XDG_RUNTIME_DIR is not set")
                                  .arg(QString::fromLocal8Bit(m_setting.waylandDisplay)));
            return false;
        }
        if (m_probes.wayland(path))
            return true;
        m_tried << QStringLiteral("no Wayland compositor at %1").arg(QString::fromLocal8Bit(path));
        return false;
    }

    bool x11()
    {
        if (m_setting.display.isEmpty()) {
            m_tried << QStringLiteral("DISPLAY is not set");
            return false;
        }
        if (m_probes.x11(m_setting.display))
            return true;
        m_tried << QStringLiteral("no X server at %1").arg(QString::fromLocal8Bit(m_setting.display));
        return false;
    }

    void note(const QString &tried) { m_tried << tried; }

    [[nodiscard]] QString failure(const QString &asked = {}) const
    {
        return QStringLiteral("a graphical session (X11 or Wayland) is needed to show the window, and none answers")
            + asked + QStringLiteral(": ") + m_tried.join(QStringLiteral("; "));
    }

private:
    const Setting &m_setting;
    const Probes &m_probes;
    QStringList m_tried;
};

} // namespace

Setting Setting::current(int argc, const char *const *argv)
{
    Setting setting;
    setting.platform = qgetenv("QT_QPA_PLATFORM");
    // The bound keeps argv[i + 1] in range, so a trailing "-platform" without a value is ignored;
    // of several, the last one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            setting.platform = argv[i + 1];
    }
    setting.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    setting.waylandSocket = !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
    setting.runtimeDirectory = qgetenv("XDG_RUNTIME_DIR");
    setting.sessionType = qgetenv("XDG_SESSION_TYPE");
    setting.display = qgetenv("DISPLAY");
    return setting;
}

Probes Probes::real()
{
    Probes probes;
    probes.wayland = [](const QByteArray &socketPath) {
        sockaddr_un address{};
        // Refusing a path that fills sun_path leaves room for the terminating null, which the
        // zeroed address already provides.
        if (std::size_t(socketPath.size()) >= sizeof(address.sun_path))
            return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
            return false;
        // A socket file left behind by a compositor that has ended still exists but refuses the
        // connection, so connecting tells more than looking for the file.
        const bool answers = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(socket);
        return answers;
    };
    auto connections = std::make_shared<XConnections>();
    probes.heldConnections = connections;
    // The weak pointer keeps the probe from being an owner itself: after the last owner lets go,
    // the lock fails and a later probe closes its connection at once.
    probes.x11 = [held = std::weak_ptr<XConnections>(connections)](const QByteArray &display) {
        xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
        // xcb_connect returns an object even when it fails, so the error has to be asked for and
        // the failed connection still needs xcb_disconnect.
        const bool answers = !xcb_connection_has_error(connection);
        const auto kept = held.lock();
        if (answers && kept)
            kept->keep(connection);
        else
            xcb_disconnect(connection);
        return answers;
    };
    return probes;
}

Result<QByteArray, QString> choosePlatform(const Setting &setting, const Probes &probes)
{
    Attempts attempts(setting, probes);
    if (!setting.platform.isEmpty()) {
        // Qt tries the platforms of a list in order. One this check cannot judge (offscreen, vnc, eglfs…)
        // is left to Qt, as is the list once one of them answers.
        for (const QByteArray &entry : setting.platform.split(';')) {
            // Parameters after a colon are cut off before the name is compared; the prefix test
            // below also accepts variants such as "wayland-egl".
            const QByteArray name = entry.split(':').constFirst().trimmed();
            if (name.isEmpty())
                continue;
            if (name == "xcb" ? attempts.x11() : name.startsWith("wayland") ? attempts.wayland() : true)
                return QByteArray();
        }
        return Failure{attempts.failure(QStringLiteral(" (QT_QPA_PLATFORM or -platform asks for %1)")
                                            .arg(QString::fromLocal8Bit(setting.platform)))};
    }
    // Qt's own choice looks at both display servers the session names, in an order of its own.
    const bool namesWayland = !setting.waylandDisplay.isEmpty() || setting.waylandSocket || setting.sessionType == "wayland";
    const bool namesX11 = !setting.display.isEmpty();
    bool wayland = false;
    if (namesWayland)
        wayland = attempts.wayland();
    else
        attempts.note(QStringLiteral("WAYLAND_DISPLAY is not set"));
    // Asked even when Wayland has answered, since the comparison below needs both results.
    const bool x11 = attempts.x11();
    if (!wayland && !x11)
        return Failure{attempts.failure()};
    // Every server the session names answers, so whichever Qt picks will work. If Wayland is named
    // but silent while X11 answers, false differs from true and "xcb" is returned; with a dead
    // DISPLAY and a live compositor it is "wayland".
    if (wayland == namesWayland && x11 == namesX11)
        return QByteArray();
    return wayland ? QByteArrayLiteral("wayland") : QByteArrayLiteral("xcb");
}

} // namespace kestrune::GraphicalSession
