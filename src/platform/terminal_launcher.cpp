/*
 * Works out which terminals could run a script and starts them in turn until one starts. launches
 * turns names into command lines through the lookup it is given, so the order can be computed
 * without touching the real PATH; openScript supplies the real lookup and environment. The list is
 * built in full before the first start.
 */
#include "platform/terminal_launcher.h"

#include "base/own_environment.h"

#include <QProcess>
#include <QStandardPaths>

namespace kestrune::TerminalLauncher {

namespace {

// Known terminals and how each is told to run a program, the most common first.
struct Known {
    const char *name;
    QStringList before; // arguments before the program
};

const std::vector<Known> &knownTerminals()
{
    static const std::vector<Known> terminals{
        {"gnome-terminal", {QStringLiteral("--")}},
        {"konsole", {QStringLiteral("-e")}},
        {"xfce4-terminal", {QStringLiteral("-x")}},
        {"kitty", {}},
        {"alacritty", {QStringLiteral("-e")}},
        {"wezterm", {QStringLiteral("start"), QStringLiteral("--")}},
        {"foot", {}},
        {"xterm", {QStringLiteral("-e")}},
    };
    // Built on the first call and shared afterwards; the language makes that first initialization
    // safe across threads.
    return terminals;
}

} // namespace

std::vector<Launch> launches(const QString &script, const QString &terminalVariable,
                             const std::function<std::optional<QString>(const QString &)> &find)
{
    std::vector<Launch> result;
    // $TERMINAL and x-terminal-emulator take "-e program", as Debian asks of every terminal it registers.
    for (const QString &name : {terminalVariable.trimmed(), QStringLiteral("x-terminal-emulator")}) {
        if (name.isEmpty())
            continue;
        // A terminal found here may appear again from the known list, with that entry's own
        // arguments: for "gnome-terminal" in $TERMINAL, first "-e" and later "--".
        if (const auto path = find(name))
            result.push_back({*path, {QStringLiteral("-e"), script}});
    }
    for (const Known &terminal : knownTerminals()) {
        if (const auto path = find(QString::fromLatin1(terminal.name)))
            result.push_back({*path, terminal.before + QStringList{script}});
    }
    return result;
}

bool openScript(const QString &script)
{
    const auto find = [](const QString &name) -> std::optional<QString> {
        const QString path = QStandardPaths::findExecutable(name);
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    for (const Launch &launch : launches(script, qEnvironmentVariable("TERMINAL"), find)) {
        QProcess terminal;
        terminal.setProgram(launch.executable);
        terminal.setArguments(launch.arguments);
        terminal.setProcessEnvironment(OwnEnvironment::forChildren());
        // A detached terminal outlives the local QProcess object. Success means that the program
        // started, not that its window opened.
        if (terminal.startDetached())
            return true;
    }
    return false;
}

} // namespace kestrune::TerminalLauncher
