#pragma once

#include "live/session_activity.h"
#include "platform/process_inspection.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrune {

// Finds the running OpenCode sessions: opencode processes that run an interactive session (not a server or
// one of its tools), their session from "--session" or else the newest session of their folder, and the
// state of the session's last assistant message in OpenCode's database. Owned by SessionActivity.
// Thread: the live-session poll's.
class OpenCodeActivity final {
public:
    explicit OpenCodeActivity(QString databasePath) : m_databasePath(std::move(databasePath)) {}

    [[nodiscard]] std::vector<SessionActivity::Live> poll(std::span<const ProcessInspection::Process> processes,
                                                          Date now);

    // Whether a process with these arguments runs a session: its first argument that does not begin with
    // "-" (even an option's value) is not one of the subcommands that run something else.
    [[nodiscard]] static bool isSessionProcess(const QStringList &arguments);
    // The value of "-s ID", "--session ID" or "--session=ID".
    [[nodiscard]] static std::optional<QString> sessionArgument(const QStringList &arguments);

private:
    [[nodiscard]] std::optional<SessionActivity::Live> live(const ProcessInspection::Process &process, Date now);

    QString m_databasePath;
    // Each session's state at the last poll and since when it holds, so that a state that stays keeps the
    // moment it began.
    QHash<QString, std::pair<SessionActivity::State, Date>> m_states;
};

} // namespace kestrune
