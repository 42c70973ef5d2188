#include "store/git.h"

#include "model/timestamp.h"
#include "store/child_process.h"
#include "store/home_directory.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/stat.h>

namespace kestrune {
namespace {

// git has no reason to take long for one commit; a hung one (a stale network mount) must not keep the
// commit view waiting for ever.
constexpr auto kTimeout = std::chrono::seconds(60);

QStringList fixedArguments(const QString &repository)
{
    // "-C" takes the next argument as a folder whatever it looks like, so a repository named "-x" stays a
    // folder. log.showSignature would run the repository's configured gpg.program; a blank context line
    // written empty (diff.suppressBlankEmpty) would drop out of the parsed patch.
    return {QStringLiteral("-C"), repository,
            QStringLiteral("-c"), QStringLiteral("core.quotepath=off"),
            QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
            QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
            QStringLiteral("-c"), QStringLiteral("log.showSignature=false"),
            QStringLiteral("-c"), QStringLiteral("diff.suppressBlankEmpty=false"),
            QStringLiteral("--no-pager")};
}

const QHash<QString, QString> &fixedEnvironment()
{
    static const QHash<QString, QString> environment{
        {QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0")},
        {QStringLiteral("GIT_NO_LAZY_FETCH"), QStringLiteral("1")},
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
        {QStringLiteral("GIT_NO_REPLACE_OBJECTS"), QStringLiteral("1")},
        {QStringLiteral("LC_ALL"), QStringLiteral("C")},
    };
    return environment;
}

// Inherited from a shell inside some other repository, these would make git read that one instead of
// the folder given with "-C".
const QStringList &repositoryOverrides()
{
    static const QStringList names{
        QStringLiteral("GIT_DIR"), QStringLiteral("GIT_WORK_TREE"), QStringLiteral("GIT_COMMON_DIR"),
        QStringLiteral("GIT_INDEX_FILE"), QStringLiteral("GIT_OBJECT_DIRECTORY"),
        QStringLiteral("GIT_ALTERNATE_OBJECT_DIRECTORIES"), QStringLiteral("GIT_NAMESPACE"),
        QStringLiteral("GIT_EXTERNAL_DIFF"),
    };
    return names;
}

QString shownRepository(const QString &repository)
{
    const QString &home = HomeDirectory::path();
    if (repository == home)
        return QStringLiteral("~");
    if (repository.startsWith(home) && repository.size() > home.size() && repository[home.size()] == u'/')
        return u'~' + repository.mid(home.size());
    return repository;
}

// Why git could not look into the repository path when the path itself is at fault: a link loop, a FIFO or a
// file where the folder should be. Nothing for a folder, or for a path that is simply not there.
std::optional<QString> repositoryProblem(const QString &repository)
{
    struct stat status {};
    if (::stat(QFile::encodeName(repository).constData(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return QStringLiteral("Cannot open %1: %2").arg(shownRepository(repository),
                                                        QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder").arg(shownRepository(repository));
    return std::nullopt;
}

} // namespace

bool Git::isCommitHash(QStringView text)
{
    // Only ASCII passes, so the UTF-16 length is the UTF-8 length.
    if (text.size() < 7 || text.size() > 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QStringList Git::executableCandidates(QStringView pathVariable)
{
    QStringList candidates{QStringLiteral("/usr/bin/git"), QStringLiteral("/usr/local/bin/git")};
    for (const auto folder : pathVariable.split(u':', Qt::SkipEmptyParts)) {
        if (!folder.startsWith(u'/'))
            continue;
        QString candidate = folder.toString();
        while (candidate.size() > 1 && candidate.endsWith(u'/'))
            candidate.chop(1);
        candidate += candidate == u"/" ? QStringLiteral("git") : QStringLiteral("/git");
        if (!candidates.contains(candidate))
            candidates.append(candidate);
    }
    return candidates;
}

const std::optional<QString> &Git::executable()
{
    static const std::optional<QString> found = []() -> std::optional<QString> {
        for (const auto &candidate : executableCandidates(qEnvironmentVariable("PATH"))) {
            if (ChildProcess::isExecutableFile(candidate))
                return candidate;
        }
        return std::nullopt;
    }();
    return found;
}

Result<Git::Output, Git::Failure> Git::Runner::run(const QStringList &arguments, const QString &repository,
                                                   const std::optional<QByteArray> &input, qint64 limit) const
{
    if (!executable)
        return Failure::noGit();
    // git takes an empty or relative folder against the application's own working folder.
    if (!repository.startsWith(u'/'))
        return Failure::failed(QStringLiteral("\"%1\" is not an absolute repository folder.").arg(repository));

    ChildProcess::Request request;
    request.executable = *executable;
    request.arguments = fixedArguments(repository) + arguments;
    request.environment = fixedEnvironment();
    request.removedEnvironment = repositoryOverrides();
    request.input = input;
    request.outputLimit = limit;
    request.timeout = kTimeout;

    auto outcome = ChildProcess::run(request);
    if (!outcome)
        return Failure::couldNotRun(outcome.error().message);
    Output output;
    output.data = std::move(outcome->output);
    switch (outcome->ending) {
    case ChildProcess::Ending::Exited:
    case ChildProcess::Ending::OutputStillOpen: // git is done; a process it left behind holds the pipe
        output.status = outcome->exitStatus;
        break;
    case ChildProcess::Ending::Signalled:
        output.status = 128 + outcome->exitStatus; // as a shell reports it: never 0
        break;
    case ChildProcess::Ending::OutputLimit:
        output.status = 0;
        output.truncated = true;
        break;
    case ChildProcess::Ending::TimedOut:
        return Failure::failed(
            QStringLiteral("git didn't answer within %1 seconds.").arg(std::chrono::seconds(kTimeout).count()));
    }
    return output;
}

std::optional<CommitDiff> Git::commitHeader(const QByteArray &output)
{
    const QStringList fields = decodeText(output).split(QChar(0));
    if (fields.size() < 4 || !isCommitHash(fields[0]))
        return std::nullopt;
    CommitDiff diff;
    diff.sha = fields[0];
    diff.author = fields[1];
    diff.date = parseTimestamp(fields[2]);
    const QString message = fields[3].trimmed();
    const auto lineEnd = message.indexOf(u'\n');
    const QString firstLine = lineEnd < 0 ? message : message.left(lineEnd);
    diff.subject = firstLine.endsWith(u'\r') ? firstLine.chopped(1) : firstLine;
    diff.body = message.mid(firstLine.size()).trimmed();
    return diff;
}

Result<CommitDiff, Git::Failure> Git::Runner::commitDiff(const QString &sha, const QString &repository) const
{
    if (!isCommitHash(sha))
        return Failure::failed(sha + QStringLiteral(" is not a commit hash"));

    const auto header = run({QStringLiteral("show"), QStringLiteral("-s"), QStringLiteral("--format=%H%x00%an%x00%aI%x00%B"),
                             QStringLiteral("--end-of-options"), sha + QStringLiteral("^{commit}")},
                            repository, std::nullopt, kCommitOutputLimit);
    if (!header)
        return header.error();
    auto parsed = header->status == 0 ? commitHeader(header->data) : std::nullopt;
    if (!parsed) {
        if (auto problem = repositoryProblem(repository))
            return Failure::failed(std::move(*problem));
        return Failure::failed(sha + QStringLiteral(" is not a commit in ") + shownRepository(repository));
    }
    CommitDiff diff = std::move(*parsed);

    // Fixed prefixes, --no-relative and --root hold against the user's diff.noprefix, diff.relative and
    // log.showRoot settings, which would otherwise change the paths or hide a root commit's files.
    const auto patch = run({QStringLiteral("show"), QStringLiteral("--format="), QStringLiteral("--patch"), QStringLiteral("-M"),
                            QStringLiteral("--no-color"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"),
                            QStringLiteral("--diff-merges=first-parent"), QStringLiteral("--src-prefix=a/"),
                            QStringLiteral("--dst-prefix=b/"), QStringLiteral("--no-relative"), QStringLiteral("--root"),
                            QStringLiteral("--end-of-options"), diff.sha},
                           repository, std::nullopt, kCommitOutputLimit);
    if (!patch)
        return patch.error();
    if (patch->status != 0) {
        return Failure::failed(QStringLiteral("git couldn't show the changes of %1 (exit status %2).")
                                   .arg(diff.sha.left(10), QString::number(patch->status)));
    }
    diff.files = parseUnifiedDiff(patch->data);
    diff.truncated = patch->truncated;
    return diff;
}

Result<Git::Output, Git::Failure> Git::run(const QStringList &arguments, const QString &repository,
                                           const std::optional<QByteArray> &input, qint64 limit)
{
    return Runner{executable()}.run(arguments, repository, input, limit);
}

Result<CommitDiff, Git::Failure> Git::commitDiff(const QString &sha, const QString &repository)
{
    return Runner{executable()}.commitDiff(sha, repository);
}

} // namespace kestrune
