#pragma once

#include "live/codex_daemon_client.h"
#include "live/log_follower.h"
#include "live/session_activity.h"
#include "platform/process_inspection.h"

#include <QHash>
#include <QString>

#include <span>
#include <vector>

namespace kestrune {

// Finds the running Codex sessions: the rollout files that codex processes hold open and the threads the
// control socket lists as loaded. Each rollout is followed from poll to poll, so whether a turn is open
// (between "task_started" and "task_complete" or "turn_aborted") carries over without reading the file
// again; the socket's thread status, when there is one, decides the state. Owned by SessionActivity.
// Thread: the live-session poll's.
class CodexActivity final {
public:
    [[nodiscard]] std::vector<SessionActivity::Live> poll(std::span<const ProcessInspection::Process> processes,
                                                          std::span<const CodexDaemonClient::ThreadInfo> threads);

    // Whether an open file is a rollout of Codex's store: "rollout-*.jsonl" anywhere below a ".codex/sessions"
    // folder.
    [[nodiscard]] static bool isRollout(const QString &path);

private:
    struct Followed {
        LogFollower follower{};
        bool turnOpen = false;
    };

    [[nodiscard]] std::optional<SessionActivity::Live> live(const QString &path, qint32 pid,
                                                            const CodexDaemonClient::ThreadInfo *thread);

    // By rollout path, symbolic links resolved.
    QHash<QString, Followed> m_followers;
};

} // namespace kestrune
