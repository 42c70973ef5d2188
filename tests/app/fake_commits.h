#pragma once

#include "render/known_commits.h"

#include <QTemporaryDir>

namespace kestrune::testing {

// Known commits whose git knows exactly one commit, in a throw-away repository folder.
struct OneKnownCommit {
    static inline const QString kSha = QStringLiteral("c0ffee1c0ffee1c0ffee1c0ffee1c0ffee1c0ffe");

    QTemporaryDir repository;
    KnownCommits known{[](const QString &, const QByteArray &input, qint64) {
        KnownCommits::GitAnswer answer;
        for (const QByteArray &line : input.split('\n')) {
            if (!line.isEmpty())
                answer.output += kSha.startsWith(QLatin1String(line.first(line.indexOf('^'))))
                    ? kSha.toLatin1() + " commit 210\n"
                    : line.first(line.indexOf('^')) + " missing\n";
        }
        return std::optional(answer);
    }};

    OneKnownCommit() { known.confirm({QStringLiteral("fixed in c0ffee1, see deadbee1")}, repository.path()); }

    // The link of a hash in the repository, as the rendered text carries it.
    [[nodiscard]] QString link(const QString &sha = kSha) const
    {
        return CommitLink::url(sha, known.resolved(QStringLiteral("c0ffee1"), repository.path())->repository)->toString();
    }
};

} // namespace kestrune::testing
