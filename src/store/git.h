#pragma once

#include "base/result.h"
#include "store/commit_diff.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune {

// Runs the user's git strictly read-only against a repository that a transcript names: no hooks, no
// file-system monitor, no optional locks, no pager, no prompt, no lazy fetching, no replacement objects,
// no signature checks, standard error thrown away and the output capped.
// Thread: any background thread, blocking; each call runs its own git process.
namespace Git {

inline constexpr qint64 kCommitOutputLimit = 8 * 1024 * 1024;

struct Failure {
    enum class Kind {
        Failed,      // `message` is meant for the user and shown unchanged
        NoGit,       // no git executable was found
        CouldNotRun, // git could not be started; `message` is the system's reason
    };

    Kind kind = Kind::Failed;
    QString message;

    [[nodiscard]] static Failure failed(QString message) { return {Kind::Failed, std::move(message)}; }
    [[nodiscard]] static Failure noGit() { return {Kind::NoGit, {}}; }
    [[nodiscard]] static Failure couldNotRun(QString reason) { return {Kind::CouldNotRun, std::move(reason)}; }
    bool operator==(const Failure &) const = default;
};

struct Output {
    QByteArray data;        // standard output
    qint32 status = 0;      // exit status; 0 when the output was cut
    bool truncated = false; // the output reached the cap and git was stopped
};

// 7 to 64 lowercase hexadecimal digits: the only hashes that reach a git command line.
[[nodiscard]] bool isCommitHash(QStringView text);

// The git executable: "/usr/bin/git", "/usr/local/bin/git", then "git" in the absolute folders of PATH.
// Found on first use and kept for the life of the process.
[[nodiscard]] const std::optional<QString> &executable();

// The candidates in the order they are tried; relative and empty PATH entries are skipped, since they
// would name files in whatever folder the application runs in.
[[nodiscard]] QStringList executableCandidates(QStringView pathVariable);

// A runner bound to one executable; the free functions below use the one found on this system.
struct Runner {
    std::optional<QString> executable;

    // Runs git in `repository` (an absolute folder) with the fixed safety options before `arguments`,
    // writing `input` (when given) to its standard input. A non-zero exit status is not a failure here.
    [[nodiscard]] Result<Output, Failure> run(const QStringList &arguments, const QString &repository,
                                              const std::optional<QByteArray> &input, qint64 limit) const;

    // One commit's header and changes; `sha` may be abbreviated.
    [[nodiscard]] Result<CommitDiff, Failure> commitDiff(const QString &sha, const QString &repository) const;
};

[[nodiscard]] Result<Output, Failure> run(const QStringList &arguments, const QString &repository,
                                          const std::optional<QByteArray> &input, qint64 limit);
// The header of a commit as `git show -s --format=%H%x00%an%x00%aI%x00%B` writes it: the hash, author, date,
// subject and body of the result, without files; none when the first field is no commit hash.
[[nodiscard]] std::optional<CommitDiff> commitHeader(const QByteArray &output);
[[nodiscard]] Result<CommitDiff, Failure> commitDiff(const QString &sha, const QString &repository);

} // namespace Git
} // namespace kestrune
