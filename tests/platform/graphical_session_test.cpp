/*
 * Tests which Qt platform is chosen from the session's settings, and the probes that find out
 * whether a display server answers. The table test replaces the probes with recording ones, so it
 * needs no server and checks both the choice and the questions asked on the way. The other tests
 * use the real probes on a Unix socket and on Xvfb. The last one depends on the order in which
 * connections open and close, because a bare X server resets once it has no client left.
 */
#include "platform/graphical_session.h"

#include "../xvfb_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

// The probes refer to locals and arguments of this call, so they must not be kept beyond it.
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
    // Three results become one string: the text of an error, "qt" for an empty platform name, and
    // otherwise the name itself.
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
    // Servers at the usual places. A case makes a setting stale by naming another one, such as
    // wayland-5 or :3.
    const Servers both{"/run/user/7/wayland-0", ":0"};
    // A relative Wayland name is joined to the runtime folder, giving /run/user/7/wayland-0, while
    // the absolute /tmp/w is asked for as it stands. A session type of wayland without a display
    // name leads to wayland-0. A platform is named only where Qt's own choice could fail: with
    // wayland-5 gone and :0 answering, the result is xcb.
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
        // Compared in order, so a case also fixes that Wayland is asked before X11 and that no
        // needless question is put.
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
    // The address was zeroed, so the copied path ends in a zero byte as long as it is shorter than
    // the array.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    // Until it listens, a bound socket refuses connections, just as a missing one does.
    ASSERT_EQ(::listen(listening, 1), 0);
    // Nobody calls accept(): the kernel completes the connection from the backlog, which is enough
    // for a probe that only connects.
    EXPECT_TRUE(probes.wayland(path));
    ::close(listening);
    // On Linux the path in a socket address has room for 108 bytes, so 200 must be turned down and
    // not copied.
    EXPECT_FALSE(probes.wayland(QByteArray(200, 'a'))) << "longer than a socket path can be";

    const test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    EXPECT_TRUE(probes.x11(server.display));
    EXPECT_FALSE(probes.x11(":4093"));
}

// A property on the root window of an X server, which lasts until the server resets.
class RootMark {
public:
    // Borrows the connection, which must be a working one, since a failed connection has no setup
    // to read the root window from, and must outlive this object.
    explicit RootMark(xcb_connection_t *connection) : m_connection(connection)
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The 0 creates the atom where it is missing, as it is after a reset; 13 is the length of
        // the name.
        auto *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "KESTRUNE_MARK"), nullptr);
        m_atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }

    void set()
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_atom, XCB_ATOM_STRING, 8, 4, "mark");
        // The server handles a client's requests in order, so once this reply is here the property
        // has been set.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); // a round trip
    }

    [[nodiscard]] bool isSet() const
    {
        // The last argument counts units of 32 bits, while the length compared below is in bytes:
        // 4 for "mark". A missing property has length 0, and a failed request gives no reply; both
        // read as not set.
        auto *reply = xcb_get_property_reply(m_connection,
                                             xcb_get_property(m_connection, 0, m_root, m_atom, XCB_ATOM_STRING, 0, 4), nullptr);
        const bool set = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        return set;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
};

// A bare Xvfb resets when its last client leaves, and refuses connections while it does: the probe keeps its
// connection until Qt has its own, so the server never finds itself without a client in between.
TEST(GraphicalSession, TheX11ProbeKeepsTheServerFromResettingUntilTheConnectionsClose)
{
    const test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    xcb_connection_t *first = xcb_connect(server.display.constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(first));
    RootMark(first).set();
    Probes probes = Probes::real();
    // The probe connects while first is still open, so the number of clients goes 1, 2, 1 and does
    // not touch 0.
    ASSERT_TRUE(probes.x11(server.display));
    xcb_disconnect(first); // the probe's connection is the server's last client now
    // Time for a reset, were there one to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xcb_connection_t *qt = xcb_connect(server.display.constData(), nullptr); // as Qt's would
    ASSERT_FALSE(xcb_connection_has_error(qt)) << "the server was resetting";
    EXPECT_TRUE(RootMark(qt).isSet()) << "the server reset";

    // Once Qt has its own connection the probe's goes: the server resets when Qt's leaves too.
    probes.closeConnections();
    // The probe's connection was closed just before, so this is the last client leaving and the
    // reset can begin.
    xcb_disconnect(qt);
    bool reset = false;
    // 600 attempts with pauses of 100 ms make up the minute.
    for (int attempt = 0; attempt < 600 && !reset; ++attempt) { // a minute is only a bound against a hang
        xcb_connection_t *later = xcb_connect(server.display.constData(), nullptr);
        // A refused connection may only mean that the reset is under way, so it counts as not yet.
        // The proof is a connection that finds the mark gone. The order of the two tests also
        // keeps RootMark away from a failed connection.
        reset = !xcb_connection_has_error(later) && !RootMark(later).isSet();
        // A failed connection has to be released as well. While the probe's connection were still
        // open, leaving here could not cause a reset, so the loop cannot bring about what it looks
        // for.
        xcb_disconnect(later);
        if (!reset)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reset) << "the probe's connection is still open";
}

} // namespace
} // namespace kestrune
