/*
 * Turns the arguments of kestrune-dump into one call of a Command's run function and passes its
 * result on as the exit status. runDump first reads all arguments, then finds the home folder,
 * then installs the providers, and only then runs the command. Errors leave early with one line on
 * standard error: status 2 for wrong usage, 1 for a home folder that cannot be used. The list of
 * commands comes from the caller and serves for matching, for the help text and for the default.
 */
#include "dump_command.h"

#include "model/tool_grouping.h"
#include "providers/registry/providers.h"
#include "store/home_directory.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <optional>

namespace kestrune::dump {

namespace {

constexpr int kUsageStatus = 2;

int usageError(const QString &message)
{
    QTextStream(stderr) << "kestrune-dump: " << message << " (see --help)\n";
    return kUsageStatus;
}

void printUsage(std::span<const Command> commands)
{
    QTextStream out(stdout);
    const auto line = [&out](const QString &usage, const QString &help) {
        // Pads to 16 columns but never cuts: "--home DIR" gets 6 spaces, while a usage of 16
        // characters or more would touch its help text.
        out << "  " << usage.leftJustified(16) << help << '\n';
    };
    out << "usage: kestrune-dump [--home DIR] [--index DIR] [COMMAND]\n"
           "Prints as JSON what the agent providers find under a home folder; never writes to it.\n\n";
    line(QStringLiteral("--home DIR"),
         QStringLiteral("the home folder to read (default: the one Kestrune reads, KESTRUNE_HOME or yours)"));
    line(QStringLiteral("--index DIR"), QStringLiteral("the search index folder of --search (default: a temporary folder)"));
    out << "COMMAND, one at most (without one, " << (commands.empty() ? QString() : commands.front().option)
        << "):\n";
    for (const auto &command : commands) {
        QString usage = command.option;
        if (!command.argumentName.isEmpty())
            usage += QLatin1Char(' ') + command.argumentName;
        line(usage, command.help);
    }
}

} // namespace

int fail(const QString &message)
{
    QTextStream(stderr) << "kestrune-dump: " << message << '\n';
    return 1;
}

int runDump(const QByteArrayList &arguments, std::span<const Command> commands)
{
    std::optional<QByteArray> home; // as given: a path need not be text
    std::optional<QString> indexDirectory;
    // Points into the caller's commands, so that storage must outlive the call. It stays null only
    // when there are no commands.
    const Command *chosen = commands.empty() ? nullptr : &commands.front();
    bool commandGiven = false;
    QString commandArgument;

    for (qsizetype index = 1; index < arguments.size(); ++index) {
        QByteArray option = arguments[index];
        std::optional<QByteArray> inlineValue;
        // Splits at the first '=' only, so "--home=/a=b" gives the value "/a=b".
        if (const auto equals = option.indexOf('='); option.startsWith("--") && equals > 0) {
            inlineValue = option.mid(equals + 1);
            option.truncate(equals);
        }
        // The option's value: "--opt=value" or the next argument.
        const auto takeValue = [&]() -> std::optional<QByteArray> {
            if (inlineValue)
                return inlineValue;
            // Moves the loop's own index on, so the value is not read again as an option. Call
            // this once per option: a second call would swallow another argument. The next
            // argument is taken even when it starts with "--".
            if (index + 1 < arguments.size())
                return arguments[++index];
            return std::nullopt;
        };
        const auto takeText = [&]() -> std::optional<QString> {
            const auto value = takeValue();
            return value ? std::optional(QFile::decodeName(*value)) : std::nullopt;
        };

        if (option == "--help" || option == "-h") {
            printUsage(commands);
            return 0;
        }
        if (option == "--home") {
            home = takeValue();
            // Catches both a missing value and an empty one, as in "--home=". When the option is
            // repeated, the last folder counts.
            if (!home || home->isEmpty())
                return usageError(QStringLiteral("--home needs a folder"));
            continue;
        }
        if (option == "--index") {
            indexDirectory = takeText();
            if (!indexDirectory || indexDirectory->isEmpty())
                return usageError(QStringLiteral("--index needs a folder"));
            continue;
        }
        const QString optionText = QFile::decodeName(option);
        const auto match = std::find_if(commands.begin(), commands.end(),
                                        [&](const Command &command) { return command.option == optionText; });
        // Quotes the argument as it was given, with any "=value" part; no value has been taken
        // yet, so index still points at it.
        if (match == commands.end())
            return usageError(QStringLiteral("unknown option %1").arg(QFile::decodeName(arguments[index])));
        // Giving the same command twice is refused too. The separate flag is needed because chosen
        // already holds the default before any command is seen.
        if (commandGiven)
            return usageError(QStringLiteral("%1 and %2 cannot be combined").arg(chosen->option, optionText));
        chosen = &*match;
        commandGiven = true;
        if (match->argumentName.isEmpty()) {
            // Without this check, the value in "--stats=x" would be dropped silently.
            if (inlineValue)
                return usageError(QStringLiteral("%1 takes no value").arg(optionText));
            continue;
        }
        const auto value = takeText();
        if (!value || value->isEmpty())
            return usageError(QStringLiteral("%1 needs %2").arg(optionText, match->argumentName));
        commandArgument = *value;
    }
    if (!chosen)
        return usageError(QStringLiteral("no command"));

    const auto folder = home ? HomeDirectory::existingFolder(*home) : HomeDirectory::existingPath();
    if (!folder)
        return fail(folder.error());

    // Reached only with valid arguments and an existing home folder, so --help and usage errors
    // install nothing. Both calls must come before run, which works with the providers.
    installProviders();
    ToolGrouping::setHomePath(*folder);
    return chosen->run(DumpContext{*folder, indexDirectory}, commandArgument);
}

} // namespace kestrune::dump
