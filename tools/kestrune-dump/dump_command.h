#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace kestrune::dump {

// What every command of the tool is given.
struct DumpContext {
    QString home; // standardised, an existing folder
    std::optional<QString> indexDirectory; // --index: where --search keeps the search index
};

// One option of the tool that chooses what it prints: "--session KEY", "--load-all", ... A command writes
// its result to standard output and returns the process's exit status.
struct Command {
    QString option;       // "--session"
    QString argumentName; // "KEY"; empty when the option takes no argument
    QString help;         // one line
    std::function<int(const DumpContext &context, const QString &argument)> run;
};

// Parses the arguments (the program name first), as the system gives them: a path need not be text. Installs
// the providers for --home (default: the home folder in effect) and runs the one command chosen, or the first
// of commands when none is. Bad arguments give one line on standard error and status 2; a home folder that
// cannot be read, one line and status 1.
[[nodiscard]] int runDump(const QByteArrayList &arguments, std::span<const Command> commands);

// Writes "kestrune-dump: <message>" on standard error and gives status 1.
int fail(const QString &message);

} // namespace kestrune::dump
