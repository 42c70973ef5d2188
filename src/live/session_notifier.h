#pragma once

#include "live/session_activity.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

class DesktopNotifications;

// Tells the user when a live session needs them (waits for approval, asks a question), finishes a turn
// that took a while, or stops in the middle of one: each change of the live-session table is compared with
// the one before. Sessions the user is looking at while the application is in front are left out; a click
// on a notification opens its session. Thread: main only.
class SessionNotifier final {
public:
    struct Event {
        enum class Kind { NeedsYou, Finished, Stopped };
        Kind kind;
        // For NeedsYou: the state that needs the user.
        SessionActivity::State state = SessionActivity::State::Waiting;
        bool operator==(const Event &) const = default;
    };

    // One notification to show.
    struct Request {
        QString identifier; // the live key: a later request of the same session replaces the earlier one
        QString title;
        QString subtitle;
        std::optional<QString> body;
        bool sound = false;
        bool operator==(const Request &) const = default;
    };

    [[nodiscard]] static SessionNotifier &shared();

    // Asked before notifying about a session: is it on screen already?
    std::function<bool(const SessionActivity::Live &)> isOnScreen;
    // Called when the user clicks one of the notifications.
    std::function<void(const SessionActivity::Live &)> open;
    // Whether the application is the active one.
    std::function<bool()> isApplicationActive;
    // The one-line preview of the loaded session that a live entry stands for, if it is loaded.
    std::function<std::optional<QString>(const SessionActivity::Live &)> previewText;
    // Shows a notification.
    std::function<void(const Request &)> deliver;
    // Asks whether notifications can be shown now; done gets the answer on the main thread, at once or later.
    std::function<void(std::function<void(bool granted)> done)> requestAuthorization;

    // Shows the notifications on the desktop and opens the session of the one the user clicks.
    void useDesktop(DesktopNotifications &desktop);

    // The user's switch, "notifyLiveSessions"; on when the key is absent or not a boolean.
    [[nodiscard]] static bool isEnabled();

    void handleAuthorization(bool granted) { m_authorized = granted; }
    [[nodiscard]] bool isAuthorized() const { return m_authorized; }
    // Asks through requestAuthorization and records the answer.
    void askAuthorization();
    // The observer action of "kestrune.sessionActivityChanged": compares SessionActivity's table with the
    // one seen last.
    void activityChanged();
    void activityChanged(const SessionActivity::Table &current, Date now);
    // The user clicked the notification of this live key.
    void openNotification(const QString &key);

    // What to tell about the change from previous to current.
    [[nodiscard]] static std::vector<std::pair<SessionActivity::Live, Event>>
    events(const SessionActivity::Table &previous, const SessionActivity::Table &current, Date now);
    [[nodiscard]] static Request request(const SessionActivity::Live &live, Event event,
                                         const std::optional<QString> &preview);

private:
    std::optional<SessionActivity::Table> m_previous;
    // Every session seen since launch, so that a click on the notification of one that ended still opens it.
    SessionActivity::Table m_known;
    bool m_authorized = false;
    // What came to be told while unauthorized, sent if the question asked then is answered yes: a
    // notification service that starts after us is used from its first notification on.
    std::vector<Request> m_pending;
    bool m_asking = false;
    // Answers that come after this notifier is gone are dropped.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrune
