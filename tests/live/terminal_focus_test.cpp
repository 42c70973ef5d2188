/*
 * Runs TerminalFocus against real processes, real tmux servers and small shell programs that write
 * down their arguments. Two tests only check lookups in tables: which terminal an environment
 * means, and which pid belongs to a session. The focus tests start an agent as a child of the test
 * and give a fake set of windows to the search that begins at the agent's pid. The focusOrResume
 * tests fill the shared SessionActivity table, put a recording terminal first on PATH and pump the
 * event loop until the callback answers. That table and the environment belong to the whole
 * process, so these tests empty the table at their end.
 */
#include "live/terminal_focus.h"

#include "../event_loop.h"
#include "../helper_process.h"
#include "../scoped_variable.h"
#include "recording_program.h"
#include "platform/process_inspection.h"
#include "store/child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using TerminalFocus::Reached;
using TerminalFocus::Terminal;
using testing::HelperProcess;

// Activates the windows of the processes it is told have one, and remembers which; a process with several
// windows has only the one activated that is known.
class FakeWindows final : public DesktopWindows {
public:
    // The ambiguous case is tested first. With the entry {pid, 77}, an empty knownWindow or any
    // other id gives Ambiguous, since an empty optional never equals a value; only 77 gets past
    // this check.
    Activation activateProcess(qint32 pid, std::optional<quint32> knownWindow) override
    {
        if (withSeveral.contains(pid) && knownWindow != withSeveral.at(pid))
            return Activation::Ambiguous;
        // A process from withSeveral gets here only with its matching window, so it must not be
        // turned away for being absent from withWindow.
        if (!withWindow.contains(pid) && !withSeveral.contains(pid))
            return Activation::NoWindow;
        activated.push_back(pid);
        return Activation::Activated;
    }
    // Processes listed here are activated whatever window id is passed along.
    std::set<qint32> withWindow;
    std::map<qint32, quint32> withSeveral; // process → the window that holds the agent
    // Filled in call order and only on success; a refused request leaves no trace. It is not reset
    // between calls, so a test that reuses the object sees earlier activations too.
    std::vector<qint32> activated;
};

TerminalFocus::Services services(FakeWindows &windows)
{
    // The fake is handed over by reference, so that a test can change its windows between calls
    // and read what was activated afterwards.
    return TerminalFocus::Services::standard(windows);
}

// Waits until a program has left a file (a minute at most, against a hang). The programs the tests start write
// it under another name and rename it: once there, it is whole.
QByteArray waitForFile(const QString &path)
{
    // 6000 attempts of 10 ms make the minute.
    for (int attempt = 0; attempt < 6000 && !QFile::exists(path); ++attempt)
        std::this_thread::sleep_for(10ms);
    QFile file(path);
    // Running out of time is no failure here: the result is then empty, and the caller's
    // comparison with the expected text fails instead.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The children of a process.
std::vector<qint32> childrenOf(qint32 pid)
{
    std::vector<qint32> children;
    // A new process may not have started its child yet, so the scan repeats until it finds one. It
    // stops after the first pass with a result, so a child started later is missed, and the result
    // is empty if a minute passes without any.
    for (int attempt = 0; attempt < 6000 && children.empty(); ++attempt) {
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint32 candidate = entry.toInt(&numeric);
            // /proc also holds entries such as "self" and "meminfo"; toInt() clears numeric for
            // them and they are skipped. The status is optional because a process can end between
            // the listing and this look at it.
            const auto status = numeric ? ProcessInspection::status(candidate) : std::nullopt;
            if (status && status->parentPid == pid)
                children.push_back(candidate);
        }
        if (children.empty())
            std::this_thread::sleep_for(10ms);
    }
    return children;
}

// A program that records its arguments, one a line, and WEZTERM_UNIX_SOCKET in "<itself>.args".
void writeRecorder(const QString &path)
{
    // The shell's printf repeats its format for each argument, which gives one line apiece. The
    // socket line comes last and is written even when the variable is unset, as a bare "socket=".
    // ASSERT_TRUE needs a function returning void, and its failure leaves this helper only, not
    // the calling test.
    ASSERT_TRUE(testing::writeRecordingProgram(path, "printf '%s\\n' \"$@\" \"socket=$WEZTERM_UNIX_SOCKET\"",
                                               testing::Recording::Replace));
}

TEST(TerminalFocus, TellsTheTerminalFromTheEnvironment)
{
    struct Case {
        const char *name;
        QHash<QString, QString> environment;
        Terminal kind;
    };
    // The first two rows carry the marks of two terminals each and so fix the precedence:
    // REX_BLOCK wins over KITTY_WINDOW_ID, and KITTY_WINDOW_ID wins over TERM_PROGRAM. An
    // unfamiliar TERM_PROGRAM and an empty environment both end as Unknown.
    const Case cases[] = {
        {"rex", {{"REX_BLOCK", "b1"}, {"KITTY_WINDOW_ID", "1"}}, Terminal::Rex},
        {"kitty before the program name", {{"KITTY_WINDOW_ID", "1"}, {"TERM_PROGRAM", "WezTerm"}}, Terminal::Kitty},
        {"wezterm pane", {{"WEZTERM_PANE", "3"}}, Terminal::WezTerm},
        {"alacritty socket", {{"ALACRITTY_SOCKET", "/s"}}, Terminal::Alacritty},
        {"ghostty", {{"TERM_PROGRAM", "ghostty"}}, Terminal::Ghostty},
        {"iTerm", {{"TERM_PROGRAM", "iTerm.app"}}, Terminal::ITerm2},
        {"Terminal", {{"TERM_PROGRAM", "Apple_Terminal"}}, Terminal::AppleTerminal},
        {"Warp", {{"TERM_PROGRAM", "WarpTerminal"}}, Terminal::Warp},
        {"a program of no known terminal", {{"TERM_PROGRAM", "vscode"}}, Terminal::Unknown},
        {"nothing", {}, Terminal::Unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalFocus::terminalKind(c.environment), c.kind);
    }
}

TEST(TerminalFocus, FindsTheLiveProcessOfASession)
{
    // Builds the key and the entry from the same provider and id, so the two cannot disagree.
    const auto live = [](Agent::ProviderType provider, const char *id, std::optional<qint32> pid) {
        return std::pair{SessionActivity::key(provider, QString::fromUtf8(id)),
                         SessionActivity::Live{provider, QString::fromUtf8(id), pid, {}, {}, {}, {}}};
    };
    // The second and third entries are live but have no usable process: pid 0 and no pid at all.
    // Both must come out as an empty result.
    const SessionActivity::Table table{live(Agent::ProviderType::Claude, "parent", 41),
                                       live(Agent::ProviderType::Openai, "rollout-1", 0),
                                       live(Agent::ProviderType::Opencode, "ses_a", std::nullopt),
                                       live(Agent::ProviderType::Claude, "plain", 43)};
    const auto session = [](Agent::ProviderType provider, const char *id, const char *file) {
        return Agent::Session(std::nullopt, QString::fromUtf8(id), QString::fromUtf8(file), QStringLiteral("p"), Date(1),
                              provider);
    };
    struct Case {
        const char *name;
        Agent::Session session;
        std::optional<qint32> pid;
    };
    // The sub-agent's own id, "agent-a1", is not in the table. Its path is
    // .../parent/subagents/agent-a1.jsonl, and the folder above "subagents" names the session
    // "parent", which has pid 41. The last row shows that the provider is part of the key: "plain"
    // is live for Claude with pid 43, yet a Gemini session of that id finds nothing.
    const Case cases[] = {
        {"a sub-agent's transcript: its parent's process",
         session(Agent::ProviderType::Claude, "agent-a1", "/h/.claude/projects/p/parent/subagents/agent-a1.jsonl"), 41},
        {"a session of its own", session(Agent::ProviderType::Claude, "plain", "/h/.claude/projects/p/plain.jsonl"), 43},
        {"pid 0 is no process", session(Agent::ProviderType::Openai, "rollout-1", "/r.jsonl"), std::nullopt},
        {"no pid", session(Agent::ProviderType::Opencode, "ses_a", "/db"), std::nullopt},
        {"not live", session(Agent::ProviderType::Claude, "other", "/h/other.jsonl"), std::nullopt},
        {"same id, another agent", session(Agent::ProviderType::Gemini, "plain", "/g.json"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalFocus::livePid(c.session, table), c.pid);
    }
}

TEST(TerminalFocus, ActivatesTheWindowOfTheProgramTheAgentRunsUnder)
{
    QTemporaryDir folder;
    // "vscode" counts as no known terminal, so there is no terminal client to ask and the window
    // has to be found through the agent's parent processes.
    HelperProcess agent(folder.path(), {.name = QStringLiteral("claude"), .environment = {{"TERM_PROGRAM", "vscode"}}});
    ASSERT_TRUE(agent.isReady());
    FakeWindows windows;
    // The agent's parent is this test: the program that has a window.
    windows.withWindow.insert(::getpid());
    EXPECT_EQ(TerminalFocus::focus(agent.pid(), 0, services(windows)), Reached::Window);
    // The whole list is compared, so a second activation or one of another process would fail as
    // well.
    EXPECT_EQ(windows.activated, std::vector<qint32>{::getpid()});

    windows.withWindow.clear();
    EXPECT_EQ(TerminalFocus::focus(agent.pid(), 0, services(windows)), Reached::Nothing) << "no window anywhere";
    windows.withWindow.insert(::getpid());
    // Agent and window are as in the successful call above; only the second argument differs, 3 in
    // place of 0, and that alone ends the search.
    EXPECT_EQ(TerminalFocus::focus(agent.pid(), 3, services(windows)), Reached::Nothing) << "too deep";
    // Here and in the next line there is no running process to start from: 0 is not a pid to look
    // up, and the other one has already ended.
    EXPECT_EQ(TerminalFocus::focus(0, 0, services(windows)), Reached::Nothing);
    EXPECT_EQ(TerminalFocus::focus(testing::reapedPid(), 0, services(windows)), Reached::Nothing);
}

TEST(TerminalFocus, RaisesOnlyTheWindowKnownToHoldTheAgent)
{
    // The agent's parent (this test) stands for a terminal that keeps all its windows in one process.
    QTemporaryDir folder;
    HelperProcess unnamed(folder.path(), {.name = QStringLiteral("claude")});
    // WINDOWID is how a terminal tells its children which X11 window they are in. The 77 has to
    // travel from this agent's environment to the knownWindow argument of the fake.
    HelperProcess named(folder.path(), {.name = QStringLiteral("codex"), .environment = {{"WINDOWID", "77"}}});
    ASSERT_TRUE(unnamed.isReady() && named.isReady());
    FakeWindows windows;
    // The test's process now has several windows, of which 77 holds the agent. It is left out of
    // withWindow, so no request can succeed without that id.
    windows.withSeveral.insert({::getpid(), 77});
    // No window id is given to this agent, so the fake answers Ambiguous, which must count as
    // nothing reached rather than as a reason to raise some window.
    EXPECT_EQ(TerminalFocus::focus(unnamed.pid(), 0, services(windows)), Reached::Nothing)
        << "another of the terminal's windows may hold other work";
    EXPECT_TRUE(windows.activated.empty());
    EXPECT_EQ(TerminalFocus::focus(named.pid(), 0, services(windows)), Reached::Window);
    EXPECT_EQ(windows.activated, std::vector<qint32>{::getpid()});
}

TEST(TerminalFocus, DrivesKittyAndWezTermThroughTheirOwnClients)
{
    QTemporaryDir folder;
    const QString bin = folder.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // The terminals' own processes run from bin; their command-line clients stand beside them.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), bin + QStringLiteral("/kitty-app")));
    // Running copies gives the two processes an executable path inside bin, so that the recorders
    // written below are their neighbours.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), bin + QStringLiteral("/wezterm-gui")));
    writeRecorder(bin + QStringLiteral("/kitty"));
    writeRecorder(bin + QStringLiteral("/wezterm"));
    // Sleeps for 60 seconds, so that KITTY_PID names a running process when the agent is focused.
    HelperProcess kittyApp(folder.path(), {.name = QStringLiteral("kitty-app"), .arguments = {QStringLiteral("60")},
                                           .executable = bin + QStringLiteral("/kitty-app")});
    ASSERT_TRUE(kittyApp.isReady());
    // KITTY_PID leads to a process whose executable lies in bin, and the client expected to run is
    // the "kitty" next to it. The WezTerm variable is a distraction: the environment has
    // KITTY_WINDOW_ID, which decides for kitty.
    HelperProcess inKitty(folder.path(), {.name = QStringLiteral("codex"),
                                          .environment = {{"KITTY_WINDOW_ID", "7"},
                                                          {"KITTY_LISTEN_ON", "unix:/tmp/kitty-test"},
                                                          {"KITTY_PID", QString::number(kittyApp.pid())},
                                                          {"WEZTERM_EXECUTABLE", "/elsewhere/wezterm"}}});
    ASSERT_TRUE(inKitty.isReady());
    FakeWindows windows;
    // The test is an ancestor of both agents below: the parent of the first, and the grandparent
    // of the second through the shell. This one entry therefore serves both halves.
    windows.withWindow.insert(::getpid());
    EXPECT_EQ(TerminalFocus::focus(inKitty.pid(), 0, services(windows)), Reached::Window);
    // Nothing here waits for the client to end, so its file is polled for. KITTY_LISTEN_ON becomes
    // the --to address and window 7 becomes the match "id:7". The last line is empty after
    // "socket=" because this agent has no WezTerm socket.
    EXPECT_EQ(waitForFile(bin + QStringLiteral("/kitty.args")),
              "@\n--to\nunix:/tmp/kitty-test\nfocus-window\n--match\nid:7\nsocket=\n");

    // The agent runs under the WezTerm process (a shell here, so that it waits for its child).
    HelperProcess wezterm(folder.path(), {.name = QStringLiteral("wezterm-gui"),
                                          .arguments = {QStringLiteral("-c"), QStringLiteral("sleep 60; :")},
                                          .environment = {{"WEZTERM_PANE", "3"},
                                                          {"WEZTERM_UNIX_SOCKET", "/run/wez.sock"},
                                                          {"WEZTERM_EXECUTABLE", "/elsewhere/wezterm"}},
                                          .executable = bin + QStringLiteral("/wezterm-gui")});
    ASSERT_TRUE(wezterm.isReady());
    // The child is the shell's "sleep 60", which inherits the pane number and the socket from it.
    // The ":" after it matters: a shell may replace itself with the last command it runs, and then
    // there would be no child to find.
    const auto children = childrenOf(wezterm.pid());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(TerminalFocus::focus(children.front(), 0, services(windows)), Reached::Window);
    // The pane goes to the client as an argument, but the socket only through its environment.
    // That this file appears in bin shows that the client beside the running terminal was used,
    // not the path in WEZTERM_EXECUTABLE.
    EXPECT_EQ(waitForFile(bin + QStringLiteral("/wezterm.args")), "cli\nactivate-pane\n--pane-id\n3\nsocket=/run/wez.sock\n");
}

// Runs tmux against a server of the test's own socket.
std::optional<QString> tmux(const QString &socket, QStringList arguments)
{
    // Looked up on the first call and kept for the later ones; the first candidate that is
    // executable wins.
    static const QString executable = [] {
        for (const char *candidate : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
            if (ChildProcess::isExecutableFile(QString::fromUtf8(candidate)))
                return QString::fromUtf8(candidate);
        }
        return QString();
    }();
    // -S is an option of tmux itself and has to stand before the command. A socket of its own
    // keeps the test away from a tmux server that the user may be running.
    return Command::run(executable, QStringList{QStringLiteral("-S"), socket} + arguments, {}, 10);
}

// Attaches a client to session on the inner server, in a terminal that the outer server provides; whether
// the inner server lists it within a few seconds.
bool attachClient(const QString &outer, const QString &inner, const char *session)
{
    // A detached session has no client to take a size from, hence -x and -y. The command in its
    // pane is itself a tmux client, which uses that pane as its terminal.
    if (!tmux(outer, {"new-session", "-d", "-s", "terminal", "-x", "100", "-y", "30",
                      QStringLiteral("tmux -S %1 attach -t %2").arg(inner, QLatin1String(session))}))
        return false;
    // 600 pauses of 10 ms make 6 seconds, plus the time that the tmux calls take.
    for (int attempt = 0; attempt < 600; ++attempt) {
        // The call also succeeds with no output while no client is attached, so success alone says
        // nothing; a printed pid is what counts.
        if (const auto clients = tmux(inner, {"list-clients", "-F", "#{client_pid}"}); clients && !clients->trimmed().isEmpty())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(TerminalFocus, SelectsTheAgentsTmuxPaneOnAnAttachedClient)
{
    QTemporaryDir folder;
    const QString inner = folder.filePath(QStringLiteral("inner"));
    const QString outer = folder.filePath(QStringLiteral("outer"));
    // The agent's server: session "work" with the agent in window 1's second pane, session "other" beside it.
    ASSERT_TRUE(tmux(inner, {"new-session", "-d", "-s", "other", "-x", "80", "-y", "24", "sleep 600"}))
        << "tmux is needed (scripts/setup.sh installs it)";
    // Builds the windows in order: this one is window 0 of "work", new-window adds window 1, and
    // the split gives that window panes 0 and 1. The agent's pane is 1.1, the one running "sleep
    // 601".
    ASSERT_TRUE(tmux(inner, {"new-session", "-d", "-s", "work", "sleep 600"}));
    ASSERT_TRUE(tmux(inner, {"new-window", "-t", "work", "sleep 600"}));
    ASSERT_TRUE(tmux(inner, {"split-window", "-t", "work:1", "sleep 601"}));
    // Moves the selection away from the agent, to pane 1.0 and then to window 0. Without these two
    // steps 1.1 would already be current, and the check at the end would hold even if nothing had
    // been selected.
    ASSERT_TRUE(tmux(inner, {"select-pane", "-t", "work:1.0"}));
    ASSERT_TRUE(tmux(inner, {"select-window", "-t", "work:0"}));
    // Prints the pane's id and the pid of its process on one line, such as "%3 4242". After the
    // split, element 0 is the id and element 1 the pid.
    const auto agentPane = tmux(inner, {"display-message", "-p", "-t", "work:1.1", "#{pane_id} #{pane_pid}"});
    ASSERT_TRUE(agentPane);
    const QStringList paneAndPid = agentPane->trimmed().split(u' ');
    // A client attached to "other" on that server, in a terminal that a second server provides.
    ASSERT_TRUE(attachClient(outer, inner, "other"));
    // The attached client runs in a pane of the outer server and so descends from it. The agent
    // descends from the inner server, which has no window, so the window is only reached by going
    // from the pane to its client and up from there.
    const auto outerServer = tmux(outer, {"display-message", "-p", "#{pid}"});

    FakeWindows windows;
    // The client's terminal: the outer server stands in for the terminal's own window.
    windows.withWindow.insert(outerServer->trimmed().toInt());
    EXPECT_EQ(TerminalFocus::focus(paneAndPid[1].toInt(), 0, services(windows)), Reached::Window);
    // The client was attached to "other", so reading "work" here proves that it was moved.
    EXPECT_EQ(tmux(inner, {"list-clients", "-F", "#{client_session}"})->trimmed(), QStringLiteral("work"))
        << "no client was on the pane's session: the one there is switched";
    // Window 0 and pane 1.0 were selected before, so both numbers must have changed.
    EXPECT_EQ(tmux(inner, {"display-message", "-p", "-t", "work", "#{window_index}.#{pane_index}"})->trimmed(),
              QStringLiteral("1.1"));
    // TMUX values that name no server.
    for (const char *value : {"", "/tmp/sock", "/tmp/sock,abc,0", ",12,0", "/tmp/sock,0,0"}) {
        SCOPED_TRACE(value);
        // TMUX holds the socket path, the server's pid and a session number, separated by commas.
        // In order, the values are empty, lack the pid, have a pid that is no number, lack the
        // path, and give pid 0. The pane id is a real one, so the refusal is due to the value
        // alone.
        EXPECT_EQ(TerminalFocus::selectTmuxPane(QString::fromUtf8(value), paneAndPid[0], services(windows)), std::nullopt);
    }

    // tmux servers run in the background and would go on after the test with their sleeping panes.
    tmux(outer, {"kill-server"});
    tmux(inner, {"kill-server"});
}

// A terminal that records how it was started, first on a PATH of its own.
class FakeTerminal {
public:
    // PATH starts with the test's own folder, so x-terminal-emulator is found there first; the
    // system folders stay for tmux and the shell. TERMINAL is cleared so that it cannot name
    // another terminal, and without DISPLAY and WAYLAND_DISPLAY there is no desktop whose windows
    // could be raised. XDG_RUNTIME_DIR must be accessible to its owner alone, hence mode 0700 on
    // the folder.
    FakeTerminal()
        : m_path("PATH", QFile::encodeName(m_bin.path()) + ":/usr/bin:/bin"), m_terminal("TERMINAL", std::nullopt),
          m_runtime("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeFolder.path())), m_display("DISPLAY", std::nullopt),
          m_wayland("WAYLAND_DISPLAY", std::nullopt)
    {
        ::chmod(QFile::encodeName(m_runtimeFolder.path()).constData(), 0700);
        // Appends, so that the record grows with each start and a test can tell a new start by
        // comparing it with an earlier reading.
        m_written = testing::writeRecordingProgram(m_bin.filePath(QStringLiteral("x-terminal-emulator")),
                                                   "printf '%s\\n' \"$@\"", testing::Recording::Append);
    }
    [[nodiscard]] bool isReady() const { return m_written; }
    // What it was started with so far.
    [[nodiscard]] QByteArray arguments() const
    {
        // No file exists before the first start, so an empty result means that the terminal was
        // never run.
        QFile file(m_bin.filePath(QStringLiteral("x-terminal-emulator.args")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // The order of these members matters: they are initialized in the order declared here, and
    // m_path and m_runtime read the paths of the two folders. The folders must stay above them. On
    // destruction the variables go first, while the folders still exist.
    QTemporaryDir m_bin;
    bool m_written = false;
    QTemporaryDir m_runtimeFolder;
    testing::ScopedVariable m_path;
    testing::ScopedVariable m_terminal;
    testing::ScopedVariable m_runtime;
    testing::ScopedVariable m_display;
    testing::ScopedVariable m_wayland;
};

TEST(TerminalFocus, DoesNotResumeWhileTheAgentRuns)
{
    FakeTerminal terminal;
    ASSERT_TRUE(terminal.isReady());
    QTemporaryDir folder;
    HelperProcess agent(folder.path(), {.name = QStringLiteral("codex")});
    ASSERT_TRUE(agent.isReady());
    const qint32 gone = testing::reapedPid();
    const auto codex = [](const char *id) {
        return Agent::Session(std::nullopt, QString::fromUtf8(id), QStringLiteral("/r.jsonl"), QStringLiteral("p"), Date(1),
                              Agent::ProviderType::Openai);
    };
    const auto live = [](const char *id, qint32 pid) {
        return std::pair{SessionActivity::key(Agent::ProviderType::Openai, QString::fromUtf8(id)),
                         SessionActivity::Live{Agent::ProviderType::Openai, QString::fromUtf8(id), pid, {}, {}, {}, {}}};
    };
    // The table is shared by the whole process. One entry has a running process and the other a
    // process that has ended, while "rollout-idle" is left out altogether.
    SessionActivity::shared().apply({live("rollout-running", agent.pid()), live("rollout-ended", gone)});
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/work/app"));
    struct Case {
        const char *name;
        Agent::Session session;
        TerminalFocus::Outcome outcome;
        bool answeredAtOnce;
        bool resumed;
    };
    // An entry in the table is not enough to count as running: "rollout-ended" has one, but its
    // pid is gone, so it is resumed just like the session without an entry. Only the Gemini
    // session is answered before the call returns.
    const Case cases[] = {
        {"running, no terminal to be found", codex("rollout-running"), TerminalFocus::Outcome::StillRunning, false, false},
        {"its process has ended since", codex("rollout-ended"), TerminalFocus::Outcome::Resumed, false, true},
        {"not live", codex("rollout-idle"), TerminalFocus::Outcome::Resumed, false, true},
        {"nothing can resume it", Agent::Session(std::nullopt, "g", "/g.json", "p", Date(1), Agent::ProviderType::Gemini),
         TerminalFocus::Outcome::Failed, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The record carries over from case to case, so each case is measured against what was
        // there when it began.
        const QByteArray before = terminal.arguments();
        std::optional<TerminalFocus::Outcome> outcome;
        TerminalFocus::focusOrResume(c.session, project, [&](TerminalFocus::Outcome answer) { outcome = answer; });
        // Read before the event loop has had a chance to run, which separates an answer given
        // inside the call from one delivered later.
        EXPECT_EQ(outcome.has_value(), c.answeredAtOnce);
        ASSERT_TRUE(testing::pumpUntil([&] { return outcome.has_value(); }, 60000));
        EXPECT_EQ(*outcome, c.outcome);
        if (c.resumed) {
            // The answer can arrive before the terminal has written its arguments, so wait for the
            // record to change.
            for (int attempt = 0; attempt < 6000 && terminal.arguments() == before; ++attempt)
                std::this_thread::sleep_for(10ms);
            // The session's id is part of the expected text, for example
            // "kestrune-resume-rollout-ended", so what an earlier case left in the record cannot
            // satisfy a later one.
            EXPECT_TRUE(terminal.arguments().contains("kestrune-resume-" + QByteArray(c.session.id().toUtf8())));
        } else {
            EXPECT_EQ(terminal.arguments(), before);
        }
    }
    // Leaves no entries behind for tests that run later in the same process.
    SessionActivity::shared().apply({});
}

// Whatever runs a session right before it would be resumed counts, not only what the last poll saw.
TEST(TerminalFocus, NeverResumesASessionThatAnAgentRunsNow)
{
    FakeTerminal terminal;
    ASSERT_TRUE(terminal.isReady());
    QTemporaryDir folder;
    const QString rollout = folder.filePath(QStringLiteral("rollout-restarted.jsonl"));
    // Creates the transcript empty; it has to exist for the helper below to hold it open. That
    // open file is what ties the codex process to the session.
    QFile(rollout).open(QIODevice::WriteOnly);
    // Restarted on its transcript: the table still has the process that ended.
    HelperProcess codex(folder.path(), {.name = QStringLiteral("codex"), .openFiles = {rollout}});
    ASSERT_TRUE(codex.isReady());
    const QString claudeId = QStringLiteral("5e55a0a1-0000-4000-8000-00000000000b");
    HelperProcess claude(folder.path(), {.name = QStringLiteral("claude")});
    ASSERT_TRUE(claude.isReady());
    // Started after the last poll: only its status file knows it.
    const QString config = folder.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/sessions")));
    QFile status(config + QStringLiteral("/sessions/1.json"));
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    // The first placeholder takes the pid and the second the session id, giving for example
    // {"pid":4242,"sessionId":"5e55...","cwd":"/work/app"}.
    status.write(QStringLiteral(R"({"pid":%1,"sessionId":"%2","cwd":"/work/app"})").arg(claude.pid()).arg(claudeId).toUtf8());
    // Closing flushes the buffered text, so the file is complete before anything looks for the
    // session.
    status.close();
    const testing::ScopedVariable configVariable("CLAUDE_CONFIG_DIR", QFile::encodeName(config));

    // The table has only a stale pid for the codex session and no entry for the Claude one, so
    // neither running process can be found through it.
    SessionActivity::shared().apply({{SessionActivity::key(Agent::ProviderType::Openai, QStringLiteral("rollout-restarted")),
                                      SessionActivity::Live{Agent::ProviderType::Openai, QStringLiteral("rollout-restarted"),
                                                            testing::reapedPid(), {}, {}, {}, {}}}});
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/work/app"));
    const Agent::Session sessions[] = {
        Agent::Session(std::nullopt, QStringLiteral("rollout-restarted"), rollout, QStringLiteral("p"), Date(1),
                       Agent::ProviderType::Openai),
        Agent::Session(std::nullopt, claudeId, config + QStringLiteral("/projects/p/") + claudeId + QStringLiteral(".jsonl"),
                       QStringLiteral("p"), Date(1), Agent::ProviderType::Claude),
    };
    for (const auto &session : sessions) {
        SCOPED_TRACE(session.id().toStdString());
        // Comparing addresses picks out the first session, which belongs to codex. This works
        // because the loop variable is a reference into the array; a copy would have another
        // address.
        EXPECT_EQ(TerminalFocus::runningAgent(session), &session == sessions ? codex.pid() : claude.pid());
        std::optional<TerminalFocus::Outcome> outcome;
        TerminalFocus::focusOrResume(session, project, [&](TerminalFocus::Outcome answer) { outcome = answer; });
        ASSERT_TRUE(testing::pumpUntil([&] { return outcome.has_value(); }, 60000));
        EXPECT_EQ(*outcome, TerminalFocus::Outcome::StillRunning);
    }
    EXPECT_EQ(terminal.arguments(), QByteArray()) << "no second agent was started";
    SessionActivity::shared().apply({});
}

TEST(TerminalFocus, ASelectedTmuxPaneIsShownThoughNoWindowCanBeRaised)
{
    FakeTerminal terminal; // no display: as on Wayland, no window can be raised
    ASSERT_TRUE(terminal.isReady());
    QTemporaryDir folder;
    const QString inner = folder.filePath(QStringLiteral("inner"));
    const QString outer = folder.filePath(QStringLiteral("outer"));
    ASSERT_TRUE(tmux(inner, {"new-session", "-d", "-s", "work", "-x", "80", "-y", "24", "sleep 600"}))
        << "tmux is needed (scripts/setup.sh installs it)";
    ASSERT_TRUE(tmux(inner, {"new-window", "-t", "work", "sleep 601"}));
    // Window 1, where the agent is, became current when it was created. Going back to window 0
    // makes the final check for "1" meaningful.
    ASSERT_TRUE(tmux(inner, {"select-window", "-t", "work:0"}));
    const auto agentPid = tmux(inner, {"display-message", "-p", "-t", "work:1.0", "#{pane_pid}"});
    ASSERT_TRUE(agentPid);
    // The client is already on the agent's session here, so only the window has to change.
    ASSERT_TRUE(attachClient(outer, inner, "work"));

    const QString id = QStringLiteral("rollout-in-tmux");
    SessionActivity::shared().apply({{SessionActivity::key(Agent::ProviderType::Openai, id),
                                      SessionActivity::Live{Agent::ProviderType::Openai, id, agentPid->trimmed().toInt(),
                                                            {}, {}, {}, {}}}});
    std::optional<TerminalFocus::Outcome> outcome;
    // The session and the project are temporaries that end with this statement, while the answer
    // is awaited below.
    TerminalFocus::focusOrResume(Agent::Session(std::nullopt, id, QStringLiteral("/r.jsonl"), QStringLiteral("p"), Date(1),
                                                Agent::ProviderType::Openai),
                                 Agent::Project(QStringLiteral("p"), QStringLiteral("/work/app")),
                                 [&](TerminalFocus::Outcome answer) { outcome = answer; });
    ASSERT_TRUE(testing::pumpUntil([&] { return outcome.has_value(); }, 60000));
    // Neither Resumed nor StillRunning: the pane was brought up in a client that is already
    // attached, even though no window came to the front.
    EXPECT_EQ(*outcome, TerminalFocus::Outcome::PaneSelected);
    EXPECT_EQ(tmux(inner, {"display-message", "-p", "-t", "work", "#{window_index}"})->trimmed(), QStringLiteral("1"));
    // The agent is still running in its pane, so no terminal may have been started for it.
    EXPECT_EQ(terminal.arguments(), QByteArray());

    SessionActivity::shared().apply({});
    tmux(outer, {"kill-server"});
    tmux(inner, {"kill-server"});
}

} // namespace
} // namespace kestrune
