#include "platform/graphical_session.h"

#include "../xvfb_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {
namespace {

using GraphicalSession::Probes;
using GraphicalSession::Setting;

// Display servers that answer only where the case says; every question is written down.
struct Servers {
    QByteArray compositor; // the socket path a compositor listens at
    QByteArray xServer;    // the display an X server serves
};

struct Outcome {
    QString chosen; // the platform, "qt" for Qt's own choice, or the failure
    QStringList asked;
};

Outcome choose(const Setting &setting, const Servers &servers)
{
    Outcome outcome;
    Probes probes;
    probes.wayland = [&](const QByteArray &path) {
        outcome.asked << "wayland " + QString::fromLatin1(path);
        return path == servers.compositor;
    };
    probes.x11 = [&](const QByteArray &display) {
        outcome.asked << "x11 " + QString::fromLatin1(display);
        return display == servers.xServer;
    };
    const auto chosen = GraphicalSession::choosePlatform(setting, probes);
    outcome.chosen = !chosen ? chosen.error() : chosen->isEmpty() ? QStringLiteral("qt") : QString::fromLatin1(*chosen);
    return outcome;
}

TEST(GraphicalSession, LeavesQtItsChoiceUnlessThatCouldFallOnAServerThatIsGone)
{
    struct Case {
        const char *name;
        Setting setting;
        Servers servers;
        QString chosen;
        QStringList asked;
    };
    const QByteArray run = "/run/user/7";
    const Servers both{"/run/user/7/wayland-0", ":0"};
    const Case cases[] = {
        {"an X session", {.display = ":0"}, both, "qt", {"x11 :0"}},
        {"a Wayland session with Xwayland", {.waylandDisplay = "wayland-0", .runtimeDirectory = run, .display = ":0"},
         both, "qt", {"wayland /run/user/7/wayland-0", "x11 :0"}},
        {"a Wayland session", {.waylandDisplay = "wayland-0", .runtimeDirectory = run}, both, "qt",
         {"wayland /run/user/7/wayland-0"}},
        {"a stale WAYLAND_DISPLAY beside a working X server",
         {.waylandDisplay = "wayland-5", .runtimeDirectory = run, .display = ":0"}, both, "xcb",
         {"wayland /run/user/7/wayland-5", "x11 :0"}},
        {"a Wayland session type without its compositor", {.runtimeDirectory = run, .sessionType = "wayland", .display = ":0"},
         {{}, ":0"}, "xcb", {"wayland /run/user/7/wayland-0", "x11 :0"}},
        {"a stale DISPLAY beside a working compositor",
         {.waylandDisplay = "/tmp/w", .runtimeDirectory = run, .display = ":3"}, {"/tmp/w", ":0"}, "wayland",
         {"wayland /tmp/w", "x11 :3"}},
        {"a connection handed over", {.waylandSocket = true}, {}, "qt", {}},
        {"the platform asked for answers", {.platform = "xcb", .display = ":0"}, both, "qt", {"x11 :0"}},
        {"a platform that needs no server", {.platform = "offscreen"}, {}, "qt", {}},
        {"a list whose later platform answers", {.platform = "wayland;xcb:nograb", .display = ":0"}, both, "qt",
         {"x11 :0"}},
        {"nothing named",
         {},
         both,
         "a graphical session (X11 or Wayland) is needed to show the window, and none answers: "
         "WAYLAND_DISPLAY is not set; DISPLAY is not set",
         {}},
        {"a WAYLAND_DISPLAY outside any runtime folder",
         {.waylandDisplay = "wayland-0", .display = ":3"},
         both,
         "a graphical session (X11 or Wayland) is needed to show the window, and none answers: "
         "WAYLAND_DISPLAY names wayland-0 but XDG_RUNTIME_DIR is not set; no X server at :3",
         {"x11 :3"}},
        {"xcb asked for, with no X server",
         {.platform = "xcb", .waylandDisplay = "wayland-0", .runtimeDirectory = run, .display = ":3"},
         both,
         "a graphical session (X11 or Wayland) is needed to show the window, and none answers "
         "(QT_QPA_PLATFORM or -platform asks for xcb): no X server at :3",
         {"x11 :3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = choose(c.setting, c.servers);
        EXPECT_EQ(outcome.chosen, c.chosen);
        EXPECT_EQ(outcome.asked, c.asked);
    }
}

TEST(GraphicalSession, RealProbesConnectToTheServers)
{
    const Probes probes = Probes::real();
    const QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("wayland-1")));
    EXPECT_FALSE(probes.wayland(path));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    EXPECT_TRUE(probes.wayland(path));
    ::close(listening);
    EXPECT_FALSE(probes.wayland(QByteArray(200, 'a'))) << "longer than a socket path can be";

    const test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    EXPECT_TRUE(probes.x11(server.display));
    EXPECT_FALSE(probes.x11(":4093"));
}

} // namespace
} // namespace kestrune
