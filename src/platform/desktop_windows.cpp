#include "platform/desktop_windows.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace kestrune {

namespace {

// Nothing can be activated: a Wayland session, or no display at all.
class NoWindows final : public DesktopWindows {
public:
    Activation activateProcess(qint32, std::optional<quint32>) override { return Activation::NoWindow; }
};

class X11Windows final : public DesktopWindows {
public:
    explicit X11Windows(QByteArray display) : m_display(std::move(display)) {}

    Activation activateProcess(qint32 pid, std::optional<quint32> knownWindow) override
    {
        Connection connection(m_display);
        if (!connection.isOpen())
            return Activation::NoWindow;
        const auto windows = connection.windowsOf(pid);
        std::optional<xcb_window_t> chosen;
        if (knownWindow)
            chosen = connection.topLevelAmong(*knownWindow, windows);
        if (!chosen && windows.size() > 1)
            return Activation::Ambiguous;
        if (!chosen && windows.size() == 1)
            chosen = windows.front();
        if (!chosen)
            return Activation::NoWindow;
        return connection.activate(*chosen) ? Activation::Activated : Activation::Failed;
    }

private:
    class Connection {
    public:
        explicit Connection(const QByteArray &display)
        {
            m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &m_screenNumber);
            if (xcb_connection_has_error(m_connection))
                return;
            xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
            for (int i = 0; i < m_screenNumber && screens.rem; ++i)
                xcb_screen_next(&screens);
            if (screens.rem)
                m_root = screens.data->root;
        }
        ~Connection() { xcb_disconnect(m_connection); }
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;

        [[nodiscard]] bool isOpen() const { return !xcb_connection_has_error(m_connection) && m_root != XCB_NONE; }

        // The windows the window manager lists for the process that are normal ones (no dock, panel, desktop
        // or tool window): what the user knows as the application's windows.
        std::vector<xcb_window_t> windowsOf(qint32 pid)
        {
            std::vector<xcb_window_t> windows;
            const xcb_atom_t clientList = atom("_NET_CLIENT_LIST");
            const xcb_atom_t wmPid = atom("_NET_WM_PID");
            const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE");
            const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
            const xcb_atom_t dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
            if (clientList == XCB_NONE || wmPid == XCB_NONE)
                return windows;
            for (const quint32 window : property(m_root, clientList, XCB_ATOM_WINDOW)) {
                const auto pids = property(window, wmPid, XCB_ATOM_CARDINAL);
                if (pids.empty() || qint32(pids.front()) != pid)
                    continue;
                const auto types = property(window, type, XCB_ATOM_ATOM);
                // A window without a type is a normal one.
                if (types.empty() || types.front() == normal || types.front() == dialog)
                    windows.push_back(window);
            }
            return windows;
        }

        // The one of candidates that is window or holds it (a terminal names the widget inside its
        // top-level window); none when window lies in none of them.
        std::optional<xcb_window_t> topLevelAmong(xcb_window_t window, const std::vector<xcb_window_t> &candidates)
        {
            // Deeper than any toolkit nests a terminal's view.
            constexpr int kMaximumDepth = 32;
            for (int depth = 0; depth < kMaximumDepth && window != XCB_NONE && window != m_root; ++depth) {
                if (std::find(candidates.begin(), candidates.end(), window) != candidates.end())
                    return window;
                xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
                window = tree ? tree->parent : XCB_NONE;
                std::free(tree);
            }
            return std::nullopt;
        }

        // Asks the window manager to activate the window, as a pager would (source 2): window managers
        // that guard against focus stealing honour a request the user made through a pager.
        bool activate(xcb_window_t window)
        {
            const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
            if (active == XCB_NONE)
                return false;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = active;
            event.data.data32[0] = 2;
            event.data.data32[1] = XCB_CURRENT_TIME;
            event.data.data32[2] = XCB_NONE;
            const auto cookie = xcb_send_event_checked(
                m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char *>(&event));
            xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
            std::free(error);
            return error == nullptr;
        }

    private:
        xcb_atom_t atom(const char *name)
        {
            const auto cookie = xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name);
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
            const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
            std::free(reply);
            return result;
        }

        // A property of 32-bit items; empty when it is missing or of another type.
        std::vector<quint32> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
        {
            // A client list of this length is far beyond any desktop's.
            constexpr uint32_t kMaximumItems = 65536;
            const auto cookie = xcb_get_property(m_connection, 0, window, name, type, 0, kMaximumItems);
            xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection, cookie, nullptr);
            std::vector<quint32> items;
            if (reply && reply->format == 32 && reply->type == type) {
                const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply));
                items.assign(values, values + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
            return items;
        }

        xcb_connection_t *m_connection = nullptr;
        int m_screenNumber = 0;
        xcb_window_t m_root = XCB_NONE;
    };

    QByteArray m_display;
};

} // namespace

DesktopWindows::~DesktopWindows() = default;

std::unique_ptr<DesktopWindows> DesktopWindows::make()
{
    // A Wayland session's programs may not raise each other; its X server (Xwayland) sees only some windows.
    if (qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<NoWindows>();
    return x11(qgetenv("DISPLAY"));
}

std::unique_ptr<DesktopWindows> DesktopWindows::x11(const QByteArray &display)
{
    return std::make_unique<X11Windows>(display);
}

} // namespace kestrune
