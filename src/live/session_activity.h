#pragma once

#include "base/date.h"
#include "model/agent.h"
#include "model/provider_type.h"
#include "platform/process_inspection.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

class CodexActivity;
class CodexDaemonClient;
class GrokActivity;
class OpenCodeActivity;
class RepeatingTask;

// The agent sessions that are running right now and what each is doing. One shared instance polls every 2 s
// on its own thread ("kestrune.sessionActivity"): Claude Code's status files, the codex and opencode
// processes with the files they hold open, Grok's session list and event logs, OpenCode's database and the
// Codex control socket's thread table. Each poll makes a complete table, which the main thread publishes in
// byKey, posting "kestrune.sessionActivityChanged" when it differs from the last.
// Thread: main for byKey, apply() and state(); the poll's own thread for poll().
class SessionActivity final {
public:
    // In the order lists sort by: the state that needs the user most comes first.
    enum class State { AwaitingApproval, AskedQuestion, Working, RunningCommand, Waiting };

    struct Live {
        Agent::ProviderType provider = Agent::ProviderType::Unknown;
        QString sessionId;
        std::optional<qint32> pid;
        QString cwd;
        std::optional<QString> claudeConfigDir;
        State state = State::Waiting;
        Date since; // when the detector says the state began
        bool operator==(const Live &) const = default;
    };

    // By live key ("<kind raw value>|<session id>").
    using Table = QHash<QString, Live>;

    // Where the poll looks.
    struct Sources {
        QString home;
        // The value of CLAUDE_CONFIG_DIR; none when it is not set.
        std::optional<QString> claudeConfigDirVariable;
        // The user's processes of the given names; none: ProcessInspection::userProcesses.
        std::function<std::vector<ProcessInspection::Process>(std::span<const QString> names)> userProcesses;

        // The user's home folder and environment.
        [[nodiscard]] static Sources standard();
    };

    explicit SessionActivity(Sources sources);
    // Stops the poll and the control-socket client and waits for both.
    ~SessionActivity();
    SessionActivity(const SessionActivity &) = delete;
    SessionActivity &operator=(const SessionActivity &) = delete;

    [[nodiscard]] static SessionActivity &shared();

    // "<kind raw value>|<session id>": the key of byKey and of the active-session menu entries.
    [[nodiscard]] static QString key(Agent::ProviderType provider, const QString &sessionId);

    // Starts the repeating poll (the first one at once) and the control-socket client; a second call does
    // nothing. Main thread.
    void start();
    [[nodiscard]] bool isStarted() const;
    // Stops polling and waits for a poll in progress; no table is published afterwards. Main thread.
    void stop();
    // Makes the next poll run at once (after one in progress), from any thread.
    void pollNow();

    [[nodiscard]] const Table &byKey() const { return m_byKey; }
    // Publishes a new table; posts "kestrune.sessionActivityChanged" when it differs from the last.
    void apply(Table table);
    [[nodiscard]] std::optional<State> state(const Agent::Session &session) const;

    // One complete pass over every source. Runs on the poll's thread; tests call it directly.
    [[nodiscard]] Table poll();

    [[nodiscard]] CodexDaemonClient &codexDaemon() { return *m_codexDaemon; }

    // The Claude Code configuration folders that hold a "sessions" entry: "<home>/.claude", then
    // CLAUDE_CONFIG_DIR when not empty, then "<home>/.claude-*"; each folder once, however it is reached.
    [[nodiscard]] static QStringList claudeConfigDirs(const QString &home,
                                                      const std::optional<QString> &configDirVariable);
    // The live sessions of the status files in those folders' "sessions" folders, by session id; of two
    // files of one session the one with the later time stamp.
    [[nodiscard]] static QHash<QString, Live> claudeSessions(const QStringList &folders);

private:
    Sources m_sources;
    Table m_byKey;
    // Only the poll's thread touches the detectors.
    std::unique_ptr<CodexActivity> m_codex;
    std::unique_ptr<GrokActivity> m_grok;
    std::unique_ptr<OpenCodeActivity> m_opencode;
    std::unique_ptr<CodexDaemonClient> m_codexDaemon;
    std::unique_ptr<RepeatingTask> m_timer;
    // Tables on their way to the main thread are dropped once this is gone.
    std::unique_ptr<QObject> m_mainThreadGuard;
};

[[nodiscard]] QString stateTitle(SessionActivity::State state);
// The state's system colour: red, purple, green, orange, blue.
[[nodiscard]] QColor stateColor(SessionActivity::State state);

// The live process of a session, for the title bar's resume button; none when the session is not live.
[[nodiscard]] std::optional<qint32> livePid(const Agent::Session &session);

// The shell command that resumes a session in a terminal; none for agents that cannot be resumed.
[[nodiscard]] std::optional<QString> resumeCommandLine(const Agent::Session &session, const Agent::Project &project);

} // namespace kestrune
