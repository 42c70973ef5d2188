#pragma once

#include "live/session_activity.h"

#include <functional>

namespace kestrune {

// Tells the user when a live session finishes, needs them or stops. This holds the wiring the launch
// sequence sets up; composing and sending the notifications comes with live-session detection.
// Thread: main only.
class SessionNotifier final {
public:
    [[nodiscard]] static SessionNotifier &shared();

    // Asked before notifying about a session: is it on screen already?
    std::function<bool(const SessionActivity::Live &)> isOnScreen;
    // Called when the user clicks one of the notifications.
    std::function<void(const SessionActivity::Live &)> open;

    // The user's switch, "notifyLiveSessions"; on when the key is absent or not a boolean.
    [[nodiscard]] static bool isEnabled();

    void handleAuthorization(bool granted) { m_authorized = granted; }
    [[nodiscard]] bool isAuthorized() const { return m_authorized; }
    // The observer action of "kestrune.sessionActivityChanged".
    void activityChanged();

private:
    bool m_authorized = false;
};

} // namespace kestrune
