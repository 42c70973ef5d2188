#pragma once

#include "live/session_activity.h"
#include "platform/desktop_windows.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrune {

// "Show in Terminal": brings the terminal window, tab or pane in which a live session's agent runs to the
// front (through tmux, kitty or WezTerm's own command-line clients and the desktop's window activation),
// or, when the session is not running, resumes it in a new terminal. Stateless. Thread: see each function.
namespace TerminalFocus {

enum class Terminal { Rex, Ghostty, ITerm2, AppleTerminal, Kitty, WezTerm, Alacritty, Warp, Unknown };

// The terminal a process runs in, as its environment tells.
[[nodiscard]] Terminal terminalKind(const QHash<QString, QString> &environment);

// What focusing uses of the system; replaceable in tests.
struct Services {
    DesktopWindows *windows = nullptr;
    // Runs a program: its output when it exits with status 0 within the time-out (seconds).
    std::function<std::optional<QString>(const QString &executable, const QStringList &arguments,
                                         const QHash<QString, QString> &environment, double timeout)>
        run;

    // The user's desktop and Command::run.
    [[nodiscard]] static Services standard(DesktopWindows &windows);
};

// How far focusing reached.
enum class Reached {
    Nothing,
    Pane,   // the agent's tmux pane is selected, but no window could be raised (as on Wayland)
    Window, // the agent's terminal window is in front
};

// Brings the terminal of a process to the front: its tmux pane (and then the tmux client's terminal), its
// kitty window or WezTerm pane, and the window of its terminal or of the nearest ancestor that has one; of
// a process with several windows only the one known to hold the agent. depth counts the tmux clients
// followed. Blocks on child processes (5 s each): never the main thread.
[[nodiscard]] Reached focus(qint32 pid, int depth, const Services &services);

// The tmux step: selects the pane on a client attached to its session (switching a client only when none
// is attached to it) and gives that client's process; none when tmux cannot be asked.
[[nodiscard]] std::optional<qint32> selectTmuxPane(const QString &tmux, const QString &pane, const Services &services);

// The running process of a session: for a Claude Code sub-agent's transcript, its parent session's; none
// when the session is not live. Main thread (reads SessionActivity's table).
[[nodiscard]] std::optional<qint32> livePid(const Agent::Session &session);
[[nodiscard]] std::optional<qint32> livePid(const Agent::Session &session, const SessionActivity::Table &table);

// A process that runs the session right now, found afresh rather than in the last poll's table: one that
// holds its transcript open, or for Claude Code the live process of its status file. Blocking.
[[nodiscard]] std::optional<qint32> runningAgent(const Agent::Session &session);

enum class Outcome {
    Focused,       // the agent's terminal is in front
    PaneSelected,  // the agent's tmux pane is selected, but its terminal's window could not be raised
    Resumed,       // a new terminal resumes the session
    Failed,        // neither: nothing can resume this session, or no terminal would open
    StillRunning,  // the agent runs but its terminal could not be found; resuming would start a second agent
};

// The action behind "Show in Terminal" / "Resume in Terminal". Main thread; done is called on the main
// thread, at once when nothing can resume the session, else after the background has tried focusing and
// made sure, right before resuming, that no agent runs the session.
void focusOrResume(const Agent::Session &session, const Agent::Project &project, std::function<void(Outcome)> done);

} // namespace TerminalFocus
} // namespace kestrune
