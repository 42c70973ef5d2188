#pragma once

#include "live/log_follower.h"
#include "live/session_activity.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

// Finds the running Grok sessions from Grok's own list of active sessions ("~/.grok/active_sessions.json")
// and follows each one's event log, so that an open turn, a pending permission request and the turn's phase
// carry over from poll to poll. Owned by SessionActivity. Thread: the live-session poll's.
class GrokActivity final {
public:
    explicit GrokActivity(QString home) : m_home(std::move(home)) {}

    [[nodiscard]] std::vector<SessionActivity::Live> poll(Date now);

private:
    struct Tracker {
        LogFollower follower;
        bool turnOpen = false;
        std::optional<Date> permissionAskedAt;
        std::optional<QString> phase;
    };

    // The session's folder: the entry named after it inside one of ".grok/sessions"'s folders.
    [[nodiscard]] std::optional<QString> sessionDirectory(const QString &sessionId);
    [[nodiscard]] std::pair<SessionActivity::State, Date> state(const QString &sessionId, const QString &eventsPath,
                                                                Date now);

    QString m_home;
    QHash<QString, Tracker> m_trackers;
    // Found once, kept for the life of the process.
    QHash<QString, QString> m_sessionDirs;
};

} // namespace kestrune
