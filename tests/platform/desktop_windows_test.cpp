/*
 * Runs the X11 window activation against a private Xvfb server, where the test itself acts as
 * window manager. FakeDesktop creates windows with the properties a real desktop would show, the
 * code under test connects to the same display on its own, and nextActivation() returns the
 * request it sent. The first test covers picking the one application window of a process; the
 * second covers several windows, where a request may go out only if the caller knows which one is
 * meant.
 */
#include "platform/desktop_windows.h"

#include "../xvfb_server.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>

namespace kestrune {
namespace {

// An X server of the test's own, and a connection to it that plays the window manager: it holds the root
// window's redirection, so activation requests come to it.
class FakeDesktop {
public:
    // Either early return leaves m_root at XCB_NONE, which is what isRunning() tests. The other
    // methods use the connection unchecked, so a test must assert isRunning() first.
    FakeDesktop()
    {
        if (!m_server.isRunning())
            return;
        m_connection = xcb_connect(m_server.display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // EWMH requests are sent to the root window under these two masks, so a client has to
        // select them to receive any. The server grants the redirection to one client at a time,
        // which is why the test needs a server without a window manager.
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        // What an EWMH window manager announces.
        const xcb_atom_t supported = atom("_NET_ACTIVE_WINDOW");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 1,
                            &supported);
        // xcb only buffers requests; without the flush the last one could still be unsent when the
        // code under test looks from its own connection.
        xcb_flush(m_connection);
    }

    ~FakeDesktop()
    {
        // The pointer is null only when the server never ran: xcb_connect() returns an object even
        // on failure, and that too must be released. Members are destroyed after this body, so the
        // server is still up here.
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    [[nodiscard]] bool isRunning() const { return m_root != XCB_NONE; }
    [[nodiscard]] const QByteArray &display() const { return m_server.display; }

    xcb_atom_t atom(const char *name)
    {
        // The 0 has the server create an atom that does not exist yet. Waiting for the reply costs
        // a round trip, and the reply is the caller's to free.
        auto *reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply->atom;
        std::free(reply);
        return result;
    }

    // A top-level window of the process, of the given type (none: no type at all), listed as a client.
    xcb_window_t addWindow(quint32 pid, const char *type)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // A process is recognised by this property, so any number the test likes will do; no such
        // process has to exist.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (type) {
            const xcb_atom_t value = atom(type);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                                1, &value);
        }
        m_clients.push_back(window);
        // The property is replaced as a whole, so the full list is written each time, in order of
        // creation.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                            uint32_t(m_clients.size()), m_clients.data());
        xcb_flush(m_connection);
        return window;
    }

    // A window inside another, as a terminal's view lies inside its top-level window.
    xcb_window_t addChild(xcb_window_t parent)
    {
        // The child gets neither a process id nor a place in the client list, so only its parent
        // ties it to a process.
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 5, 5, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(m_connection);
        return window;
    }

    // The next activation request that reached the window manager.
    std::optional<xcb_client_message_event_t> nextActivation()
    {
        const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
        // A minute is only a bound against a hang.
        pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        for (;;) {
            // xcb may already have read events into its own queue, where poll() on the socket
            // would not see them, so the queue is emptied before each wait.
            xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (::poll(&readable, 1, 60000) != 1)
                    return std::nullopt;
                continue;
            }
            // The top bit marks an event that another client sent, as an activation request is, so
            // it is masked off before the comparison.
            const bool wanted = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE
                && reinterpret_cast<xcb_client_message_event_t *>(event)->type == active;
            // Copied before the event is freed; events of other kinds are dropped and the loop
            // goes on.
            const auto message = *reinterpret_cast<xcb_client_message_event_t *>(event);
            std::free(event);
            if (wanted)
                return message;
        }
    }

private:
    test::XvfbServer m_server;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    std::vector<xcb_window_t> m_clients;
};

TEST(DesktopWindows, AsksTheWindowManagerToActivateTheProcessWindow)
{
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    desktop.addWindow(4242, "_NET_WM_WINDOW_TYPE_DOCK");
    // A window without a type counts as an application window. With the dock ruled out it is the
    // only candidate of process 4242, so the call is not ambiguous.
    const xcb_window_t normal = desktop.addWindow(4242, nullptr);
    desktop.addWindow(5151, "_NET_WM_WINDOW_TYPE_NORMAL");

    const auto windows = DesktopWindows::x11(desktop.display());
    EXPECT_EQ(windows->activateProcess(4242, std::nullopt), DesktopWindows::Activation::Activated);
    const auto request = desktop.nextActivation();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->window, normal) << "the panel of the same process is no application window";
    EXPECT_EQ(request->format, 32);
    EXPECT_EQ(request->data.data32[0], 2u) << "asked as a pager, as the user's own request";

    EXPECT_EQ(windows->activateProcess(7777, std::nullopt), DesktopWindows::Activation::NoWindow);
    // A display without a server gives the same answer as a process without a window.
    EXPECT_EQ(DesktopWindows::x11(":9999")->activateProcess(4242, std::nullopt), DesktopWindows::Activation::NoWindow);
}

TEST(DesktopWindows, OfAProcessWithSeveralWindowsActivatesOnlyTheOneKnownToHoldTheAgent)
{
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    // One terminal process, two windows; the agent runs in the second one's view.
    desktop.addWindow(4242, nullptr);
    const xcb_window_t second = desktop.addWindow(4242, "_NET_WM_WINDOW_TYPE_NORMAL");
    const xcb_window_t view = desktop.addChild(second);
    const xcb_window_t elsewhere = desktop.addWindow(5151, nullptr);

    const auto windows = DesktopWindows::x11(desktop.display());
    EXPECT_EQ(windows->activateProcess(4242, std::nullopt), DesktopWindows::Activation::Ambiguous);
    EXPECT_EQ(windows->activateProcess(4242, elsewhere), DesktopWindows::Activation::Ambiguous)
        << "a window of another process holds nothing of this one";
    // The view is no client itself; the request must name its parent, the top-level window.
    EXPECT_EQ(windows->activateProcess(4242, view), DesktopWindows::Activation::Activated);
    // Requests arrive in the order sent, so one from the two ambiguous calls would be found here
    // first.
    auto request = desktop.nextActivation();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->window, second) << "no request went out for the calls that did not know the window";
    EXPECT_EQ(windows->activateProcess(4242, second), DesktopWindows::Activation::Activated);
    request = desktop.nextActivation();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->window, second);
}

} // namespace
} // namespace kestrune
