#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

// Opens a script in a new window of the user's terminal: the one $TERMINAL names, else the system's
// x-terminal-emulator, else the first known terminal that is installed. Thread: any.
namespace TerminalLauncher {

// One way to run a program in a new terminal window: the terminal and what comes before the program.
struct Launch {
    QString executable;
    QStringList arguments;
    bool operator==(const Launch &) const = default;
};

// The terminals to try for a script, in order. terminalVariable is $TERMINAL; find gives a program's path
// in the user's PATH, or none.
[[nodiscard]] std::vector<Launch> launches(const QString &script, const QString &terminalVariable,
                                           const std::function<std::optional<QString>(const QString &)> &find);

// Starts the first terminal that starts; false when none did.
[[nodiscard]] bool openScript(const QString &script);

} // namespace TerminalLauncher
} // namespace kestrune
