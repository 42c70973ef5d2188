#include "live/terminal_focus.h"

#include "base/blocking_pool.h"
#include "base/main_thread.h"
#include "base/pool_task.h"
#include "live/resume_command.h"
#include "model/transcript_links.h"
#include "platform/process_inspection.h"
#include "store/child_process.h"

#include <QFileInfo>

#include <memory>

namespace kestrune::TerminalFocus {

namespace {

constexpr double kCommandTimeout = 5.0;
constexpr int kMaximumDepth = 3;
constexpr int kAncestorLimit = 32;

bool isGone(qint32 pid)
{
    return !ProcessInspection::isAlive(pid, std::nullopt);
}

// The id the agent runs the session under: a Claude Code sub-agent's transcript belongs to its parent's.
QString agentSessionId(const Agent::Session &session)
{
    if (session.providerType() == Agent::ProviderType::Claude) {
        if (auto parent = TranscriptLinks::parentSessionId(session.filePath()))
            return std::move(*parent);
    }
    return session.id();
}

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The nearest process, from pid up through its parents, whose executable's file name is one of names.
std::optional<std::pair<qint32, QString>> ancestorRunning(qint32 pid, const QStringList &names)
{
    for (int step = 0; step < kAncestorLimit && pid > 1; ++step) {
        if (const auto executable = ProcessInspection::executablePath(pid); executable && names.contains(fileName(*executable)))
            return std::pair{pid, *executable};
        const auto status = ProcessInspection::status(pid);
        if (!status)
            return std::nullopt;
        pid = status->parentPid;
    }
    return std::nullopt;
}

// The X window a terminal names to the programs it runs (xterm, Konsole and others set WINDOWID).
std::optional<quint32> windowIdOf(const QHash<QString, QString> &environment)
{
    bool ok = false;
    const quint32 window = environment.value(QStringLiteral("WINDOWID")).toUInt(&ok);
    return ok && window != 0 ? std::optional(window) : std::nullopt;
}

// The window of pid's nearest ancestor that has one (the program that opened the terminal the agent runs
// in), activated. An ancestor with several windows, none of them known to hold the agent, ends the search:
// raising one of them, or a window further up, would show the user something else.
bool activateOwningApplication(qint32 pid, std::optional<quint32> knownWindow, const Services &services)
{
    const auto status = ProcessInspection::status(pid);
    qint32 current = status ? status->parentPid : 0;
    for (int step = 0; step < kAncestorLimit && current > 1; ++step) {
        switch (services.windows->activateProcess(current, knownWindow)) {
        case DesktopWindows::Activation::Activated: return true;
        case DesktopWindows::Activation::Failed:
        case DesktopWindows::Activation::Ambiguous: return false;
        case DesktopWindows::Activation::NoWindow: break;
        }
        const auto parent = ProcessInspection::status(current);
        if (!parent)
            return false;
        current = parent->parentPid;
    }
    return false;
}

// The executables by which each terminal's own process runs on Linux.
QStringList applicationNames(Terminal kind)
{
    switch (kind) {
    case Terminal::Kitty: return {QStringLiteral("kitty")};
    case Terminal::WezTerm: return {QStringLiteral("wezterm-gui")};
    case Terminal::Alacritty: return {QStringLiteral("alacritty")};
    case Terminal::Ghostty: return {QStringLiteral("ghostty")};
    case Terminal::Warp: return {QStringLiteral("warp"), QStringLiteral("warp-terminal")};
    default: return {};
    }
}

// Activates the window of the terminal application: the one the agent runs in, else the first running.
bool activateTerminalApplication(Terminal kind, qint32 pid, std::optional<quint32> knownWindow,
                                 const Services &services)
{
    const QStringList names = applicationNames(kind);
    if (names.isEmpty())
        return false;
    if (const auto own = ancestorRunning(pid, names))
        return services.windows->activateProcess(own->first, knownWindow) == DesktopWindows::Activation::Activated;
    const std::vector<QString> wanted(names.cbegin(), names.cend());
    for (const auto &process : ProcessInspection::userProcesses(wanted)) {
        const auto activation = services.windows->activateProcess(process.pid, knownWindow);
        if (activation != DesktopWindows::Activation::NoWindow)
            return activation == DesktopWindows::Activation::Activated;
    }
    return false;
}

std::optional<bool> kittyStep(const QHash<QString, QString> &environment, const Services &services)
{
    const QString window = environment.value(QStringLiteral("KITTY_WINDOW_ID"));
    const QString listenOn = environment.value(QStringLiteral("KITTY_LISTEN_ON"));
    bool ok = false;
    const qint32 kittyPid = environment.value(QStringLiteral("KITTY_PID")).toInt(&ok);
    if (window.isEmpty() || listenOn.isEmpty() || !ok || kittyPid < 1)
        return std::nullopt;
    // The remote-control client beside kitty's own executable: nothing from the environment is run.
    const auto executable = ProcessInspection::executablePath(kittyPid);
    if (!executable)
        return std::nullopt;
    const QString client = QFileInfo(*executable).path() + QStringLiteral("/kitty");
    return services.run(client,
                        {QStringLiteral("@"), QStringLiteral("--to"), listenOn, QStringLiteral("focus-window"),
                         QStringLiteral("--match"), QStringLiteral("id:") + window},
                        {}, kCommandTimeout)
        .has_value();
}

std::optional<bool> wezTermStep(qint32 pid, const QHash<QString, QString> &environment, const Services &services)
{
    const QString pane = environment.value(QStringLiteral("WEZTERM_PANE"));
    if (pane.isEmpty())
        return std::nullopt;
    // The command-line client beside the executable of the WezTerm process the agent runs under, never the
    // path its environment names.
    const auto terminal = ancestorRunning(pid, {QStringLiteral("wezterm-gui"), QStringLiteral("wezterm-mux-server"),
                                                QStringLiteral("wezterm")});
    if (!terminal)
        return std::nullopt;
    QHash<QString, QString> extra;
    if (const auto socket = environment.constFind(QStringLiteral("WEZTERM_UNIX_SOCKET")); socket != environment.cend())
        extra.insert(socket.key(), socket.value());
    const QString client = QFileInfo(terminal->second).path() + QStringLiteral("/wezterm");
    return services
        .run(client, {QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"), pane}, extra,
             kCommandTimeout)
        .has_value();
}

} // namespace

Terminal terminalKind(const QHash<QString, QString> &environment)
{
    if (environment.contains(QStringLiteral("REX_BLOCK")))
        return Terminal::Rex;
    if (environment.contains(QStringLiteral("KITTY_WINDOW_ID")))
        return Terminal::Kitty;
    if (environment.contains(QStringLiteral("WEZTERM_PANE")))
        return Terminal::WezTerm;
    if (environment.contains(QStringLiteral("ALACRITTY_WINDOW_ID")) || environment.contains(QStringLiteral("ALACRITTY_SOCKET")))
        return Terminal::Alacritty;
    const auto program = environment.constFind(QStringLiteral("TERM_PROGRAM"));
    if (program == environment.cend())
        return Terminal::Unknown;
    static const QHash<QString, Terminal> programs{
        {QStringLiteral("rex"), Terminal::Rex},
        {QStringLiteral("ghostty"), Terminal::Ghostty},
        {QStringLiteral("iTerm.app"), Terminal::ITerm2},
        {QStringLiteral("Apple_Terminal"), Terminal::AppleTerminal},
        {QStringLiteral("WezTerm"), Terminal::WezTerm},
        {QStringLiteral("WarpTerminal"), Terminal::Warp},
    };
    return programs.value(*program, Terminal::Unknown);
}

Services Services::standard(DesktopWindows &windows)
{
    return {&windows, &Command::run};
}

std::optional<qint32> selectTmuxPane(const QString &tmux, const QString &pane, const Services &services)
{
    const QStringList parts = tmux.split(u',');
    bool ok = false;
    const qint32 serverPid = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
    if (parts.size() < 2 || parts[0].isEmpty() || !ok || serverPid < 1)
        return std::nullopt;
    // The server's own executable: a tmux of another version could not speak to it, and no path from the
    // environment is run.
    const auto executable = ProcessInspection::executablePath(serverPid);
    if (!executable)
        return std::nullopt;
    const QString socket = parts[0];
    const auto tmuxRun = [&](QStringList arguments) {
        return services.run(*executable, QStringList{QStringLiteral("-S"), socket} + arguments, {}, kCommandTimeout);
    };
    const auto session = tmuxRun({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"), pane,
                                  QStringLiteral("#{session_name}")});
    const QString paneSession = session ? session->trimmed() : QString();
    if (paneSession.isEmpty())
        return std::nullopt;
    const auto clients = tmuxRun({QStringLiteral("list-clients"), QStringLiteral("-F"),
                                  QStringLiteral("#{client_pid}\t#{client_name}\t#{client_session}")});
    if (!clients)
        return std::nullopt;
    struct Client {
        qint32 pid;
        QString name;
        QString session;
    };
    std::optional<Client> chosen;
    for (const QString &line : clients->split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        bool numeric = false;
        const qint32 pid = fields.size() == 3 ? fields[0].toInt(&numeric) : 0;
        if (!numeric)
            continue;
        const Client client{pid, fields[1], fields[2]};
        if (client.session == paneSession) {
            chosen = client;
            break;
        }
        if (!chosen)
            chosen = client;
    }
    if (!chosen)
        return std::nullopt;
    if (chosen->session != paneSession)
        (void)tmuxRun({QStringLiteral("switch-client"), QStringLiteral("-c"), chosen->name, QStringLiteral("-t"), pane});
    (void)tmuxRun({QStringLiteral("select-window"), QStringLiteral("-t"), pane});
    (void)tmuxRun({QStringLiteral("select-pane"), QStringLiteral("-t"), pane});
    return chosen->pid;
}

Reached focus(qint32 pid, int depth, const Services &services)
{
    if (depth >= kMaximumDepth || pid < 1 || isGone(pid))
        return Reached::Nothing;
    const auto environment = ProcessInspection::environment(pid);
    const auto knownWindow = windowIdOf(environment);
    const auto tmux = environment.constFind(QStringLiteral("TMUX"));
    const auto pane = environment.constFind(QStringLiteral("TMUX_PANE"));
    if (tmux != environment.cend() && pane != environment.cend()) {
        if (const auto client = selectTmuxPane(*tmux, *pane, services)) {
            if (focus(*client, depth + 1, services) == Reached::Window
                || activateOwningApplication(pid, knownWindow, services))
                return Reached::Window;
            // The agent is on screen in its terminal wherever that terminal is; only its window stays behind.
            return Reached::Pane;
        }
    }
    const Terminal kind = terminalKind(environment);
    bool selected = false;
    switch (kind) {
    case Terminal::Kitty: selected = kittyStep(environment, services).value_or(false); break;
    case Terminal::WezTerm: selected = wezTermStep(pid, environment, services).value_or(false); break;
    case Terminal::Unknown:
        return activateOwningApplication(pid, knownWindow, services) ? Reached::Window : Reached::Nothing;
    // rex's client would have to be run from a folder its environment names; the others are driven by
    // AppleScript, which this system does not have: only their windows can be activated.
    case Terminal::Rex:
    case Terminal::Ghostty:
    case Terminal::ITerm2:
    case Terminal::AppleTerminal:
    case Terminal::Alacritty:
    case Terminal::Warp: break;
    }
    if (activateTerminalApplication(kind, pid, knownWindow, services) || selected
        || activateOwningApplication(pid, knownWindow, services))
        return Reached::Window;
    return Reached::Nothing;
}

std::optional<qint32> livePid(const Agent::Session &session, const SessionActivity::Table &table)
{
    const auto found = table.constFind(SessionActivity::key(session.providerType(), agentSessionId(session)));
    if (found == table.cend() || !found->pid || *found->pid < 1)
        return std::nullopt;
    return found->pid;
}

std::optional<qint32> livePid(const Agent::Session &session)
{
    return livePid(session, SessionActivity::shared().byKey());
}

std::optional<qint32> runningAgent(const Agent::Session &session)
{
    if (session.providerType() == Agent::ProviderType::Claude) {
        const auto sources = SessionActivity::Sources::standard();
        const auto live = SessionActivity::claudeSessions(
            SessionActivity::claudeConfigDirs(sources.home, sources.claudeConfigDirVariable));
        if (const auto found = live.constFind(agentSessionId(session)); found != live.cend() && found->pid)
            return found->pid;
    }
    // Only these agents keep one transcript file per session; OpenCode's database holds every session.
    QString agent;
    switch (session.providerType()) {
    case Agent::ProviderType::Claude: agent = QStringLiteral("claude"); break;
    case Agent::ProviderType::Openai: agent = QStringLiteral("codex"); break;
    default: return std::nullopt;
    }
    for (const auto &process : ProcessInspection::userProcesses(std::span<const QString>(&agent, 1))) {
        if (ProcessInspection::openFiles(process.pid).contains(session.filePath()))
            return process.pid;
    }
    return std::nullopt;
}

void focusOrResume(const Agent::Session &session, const Agent::Project &project, std::function<void(Outcome)> done)
{
    const auto tablePid = livePid(session);
    if (!tablePid && !ResumeCommand::commandLine(session, project)) {
        done(Outcome::Failed);
        return;
    }
    startTask(blockingPool(), [session, project, tablePid, done = std::move(done)]() mutable {
        const auto windows = DesktopWindows::make();
        const auto services = Services::standard(*windows);
        // The table is up to one poll old: an agent restarted since runs under a process it does not know
        // yet, and one it calls idle may have started. A second agent on the same transcript would write over
        // the first one's turns, so whatever runs the session now is asked for, right before resuming.
        std::optional<qint32> pid = tablePid && !isGone(*tablePid) ? tablePid : runningAgent(session);
        Reached reached = pid ? focus(*pid, 0, services) : Reached::Nothing;
        if (pid && reached == Reached::Nothing && isGone(*pid)) {
            pid = runningAgent(session);
            reached = pid ? focus(*pid, 0, services) : Reached::Nothing;
        }
        std::optional<Outcome> outcome;
        if (reached == Reached::Window)
            outcome = Outcome::Focused;
        else if (reached == Reached::Pane)
            outcome = Outcome::PaneSelected;
        else if (pid)
            outcome = Outcome::StillRunning;
        runOnMainThread([session, project, outcome, done = std::move(done)] {
            done(outcome ? *outcome
                         : ResumeCommand::openInTerminal(session, project) ? Outcome::Resumed : Outcome::Failed);
        });
    });
}

} // namespace kestrune::TerminalFocus
