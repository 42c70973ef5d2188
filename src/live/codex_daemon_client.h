#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// The Codex application server's table of loaded threads, as its control socket reports them.
// Thread: any (internally locked).
class CodexDaemonClient final {
public:
    struct Status {
        enum class Kind { Active, NotLoaded, Idle, SystemError };
        Kind kind = Kind::Idle;
        // Only for Active.
        bool waitingOnApproval = false;
        bool waitingOnUserInput = false;
        bool operator==(const Status &) const = default;
    };

    struct ThreadInfo {
        QString id;
        std::optional<QString> path; // the thread's rollout file
        std::optional<QString> cwd;
        bool isSubagent = false;
        Status status;
        bool operator==(const ThreadInfo &) const = default;
    };

    // A copy of the loaded threads. FIXME: the control-socket connection that fills the table is not built
    // yet; until then it stays empty.
    [[nodiscard]] std::vector<ThreadInfo> threads() const { return {}; }
};

} // namespace kestrune
