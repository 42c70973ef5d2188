#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

// The commits that git confirmed for a project's repository in this run, so that a hash in a chat becomes
// a link only when it names a real commit there. Filled while a transcript loads (one git process per
// batch of new candidates); read by the link finder and when a commit link is clicked. Nothing is saved.
// Thread: any (internally locked; git runs without the lock held).
class KnownCommits final {
public:
    struct Resolution {
        QString sha;        // the full hash git reported
        QString repository; // the repository's canonical path
        bool operator==(const Resolution &) const = default;
    };

    // What git answered to "cat-file --batch-check": its output and whether it was cut at the limit.
    struct GitAnswer {
        QByteArray output;
        bool truncated = false;
    };
    // Runs "git cat-file --batch-check" in a folder with input on its standard input and an output limit;
    // nothing when git cannot run or fails.
    using GitRunner = std::function<std::optional<GitAnswer>(const QString &repository, const QByteArray &input,
                                                             qint64 limit)>;

    static constexpr qint64 kOutputLimit = 4 * 1024 * 1024;

    // Runs the user's git.
    KnownCommits();
    explicit KnownCommits(GitRunner runner);

    [[nodiscard]] static KnownCommits &shared();

    // Asks git which hash-like words of the texts are commits of the repository; candidates already
    // answered for it are not asked again. Blocking: call it off the main thread.
    void confirm(const QStringList &texts, const QString &repository);
    // The full hash of a candidate as written, for a repository path exactly as confirm() was given it.
    [[nodiscard]] std::optional<Resolution> resolved(QStringView candidate, const QString &repository) const;
    // Whether git confirmed this full hash for this canonical repository path.
    [[nodiscard]] bool isConfirmed(const QString &sha, const QString &canonicalRepository) const;

private:
    GitRunner m_runner;
    mutable std::mutex m_lock;
    QHash<QString, QString> m_canonicalPaths;
    QHash<QString, QString> m_resolved; // canonical + U+0001 + candidate -> full hash
    QSet<QString> m_confirmed;          // canonical + U+0001 + full hash
    QSet<QString> m_rejected;           // canonical + U+0001 + candidate
};

// A clicked commit link, on its way to the commit inspector: a confirmed full hash and its repository.
// Made only from a link URL that the registry confirms. Thread: any (immutable value).
class CommitLink final {
public:
    [[nodiscard]] const QString &sha() const { return m_sha; }
    [[nodiscard]] const QString &repository() const { return m_repository; }

    // UTF-16 ranges (start, length) of the hash-like words of a text: 7 to 40 lowercase hexadecimal
    // digits with at least one digit and one letter, not glued to a word, path, anchor or file extension.
    [[nodiscard]] static std::vector<std::pair<qsizetype, qsizetype>> candidateRanges(QStringView text);
    // kestrune-commit:<sha>?repo=<percent-encoded path>; nothing when no URL can be formed.
    [[nodiscard]] static std::optional<QUrl> url(const QString &sha, const QString &repository);
    // The link a URL stands for, when git confirmed its hash for its repository in this run.
    [[nodiscard]] static std::optional<CommitLink> fromUrl(const QUrl &url, const KnownCommits &known);

private:
    CommitLink(QString sha, QString repository) : m_sha(std::move(sha)), m_repository(std::move(repository)) {}

    QString m_sha;
    QString m_repository;
};

} // namespace kestrune
