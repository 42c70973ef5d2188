#include "render/known_commits.h"

#include "render/link_policy.h"
#include "store/git.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>

namespace kestrune {

namespace {

constexpr QChar kSeparator = u'\u0001';

const QRegularExpression &candidatePattern()
{
    // \w as the chat's text means it: Unicode word characters after a full stop make a file extension.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![0-9A-Za-z_/.\\-#@~$])[0-9a-f]{7,40}(?![0-9A-Za-z_\\-/]|\\.\\w)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

std::optional<KnownCommits::GitAnswer> runGit(const QString &repository, const QByteArray &input, qint64 limit)
{
    const auto output = Git::run({QStringLiteral("cat-file"), QStringLiteral("--batch-check")}, repository, input,
                                 limit);
    if (!output || output->status != 0)
        return std::nullopt;
    return KnownCommits::GitAnswer{output->data, output->truncated};
}

QString canonicalPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString textOf(const QByteArray &bytes)
{
    // git prints hashes and type names: anything else decodes as Latin 1 and simply fails to match.
    return QString::fromUtf8(bytes);
}

} // namespace

KnownCommits::KnownCommits() : KnownCommits(runGit) {}

KnownCommits::KnownCommits(GitRunner runner) : m_runner(std::move(runner)) {}

KnownCommits &KnownCommits::shared()
{
    static KnownCommits instance;
    return instance;
}

void KnownCommits::confirm(const QStringList &texts, const QString &repository)
{
    QSet<QString> candidates;
    for (const QString &text : texts) {
        for (const auto &[start, length] : CommitLink::candidateRanges(text))
            candidates.insert(text.sliced(start, length));
    }
    if (candidates.isEmpty() || !QFileInfo::exists(repository))
        return;

    QString canonical;
    QStringList asked;
    {
        std::lock_guard lock(m_lock);
        canonical = m_canonicalPaths.value(repository);
        if (canonical.isEmpty()) {
            canonical = canonicalPath(repository);
            m_canonicalPaths.insert(repository, canonical);
        }
        for (const QString &candidate : std::as_const(candidates)) {
            const QString key = canonical + kSeparator + candidate;
            if (!m_resolved.contains(key) && !m_rejected.contains(key))
                asked.append(candidate);
        }
    }
    if (asked.isEmpty())
        return;

    QByteArray input;
    for (const QString &candidate : std::as_const(asked))
        input += candidate.toLatin1() + "^{commit}\n";
    const auto answer = m_runner(canonical, input, kOutputLimit);
    if (!answer)
        return;

    QList<QByteArray> lines = answer->output.split('\n');
    // Output cut at the limit: only the lines that arrived whole answer their candidates; the others are
    // asked again next time rather than taken for "not a commit".
    qsizetype answered = asked.size();
    if (answer->truncated) {
        const qsizetype completeLines = answer->output.count('\n');
        answered = std::min(answered, completeLines);
    }
    std::lock_guard lock(m_lock);
    for (qsizetype i = 0; i < answered; ++i) {
        const QString &candidate = asked[i];
        const QString key = canonical + kSeparator + candidate;
        const QStringList pieces = i < lines.size() ? textOf(lines[i]).split(u' ', Qt::SkipEmptyParts) : QStringList();
        if (pieces.size() == 3 && pieces[1] == u"commit" && Git::isCommitHash(pieces[0])
            && pieces[0].startsWith(candidate)) {
            m_resolved.insert(key, pieces[0]);
            m_confirmed.insert(canonical + kSeparator + pieces[0]);
        } else {
            m_rejected.insert(key);
        }
    }
}

std::optional<KnownCommits::Resolution> KnownCommits::resolved(QStringView candidate, const QString &repository) const
{
    std::lock_guard lock(m_lock);
    const auto canonical = m_canonicalPaths.constFind(repository);
    if (canonical == m_canonicalPaths.cend())
        return std::nullopt;
    const auto sha = m_resolved.constFind(*canonical + kSeparator + candidate.toString());
    if (sha == m_resolved.cend())
        return std::nullopt;
    return Resolution{*sha, *canonical};
}

bool KnownCommits::isConfirmed(const QString &sha, const QString &canonicalRepository) const
{
    std::lock_guard lock(m_lock);
    return m_confirmed.contains(canonicalRepository + kSeparator + sha);
}

std::vector<std::pair<qsizetype, qsizetype>> CommitLink::candidateRanges(QStringView text)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    if (text.size() < 7)
        return ranges; // fewer than 7 UTF-16 units are fewer than 7 UTF-8 bytes
    auto matches = candidatePattern().globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QStringView word = match.capturedView();
        bool digit = false;
        bool letter = false;
        for (const QChar c : word) {
            (c.isDigit() ? digit : letter) = true;
        }
        if (digit && letter)
            ranges.emplace_back(match.capturedStart(), match.capturedLength());
    }
    return ranges;
}

std::optional<QUrl> CommitLink::url(const QString &sha, const QString &repository)
{
    QUrl url;
    url.setScheme(QLatin1String(kCommitLinkScheme));
    url.setPath(sha);
    url.setQuery(QStringLiteral("repo=") + QString::fromLatin1(QUrl::toPercentEncoding(repository, "/")),
                 QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<CommitLink> CommitLink::fromUrl(const QUrl &url, const KnownCommits &known)
{
    if (url.scheme() != QLatin1String(kCommitLinkScheme) || !url.isValid())
        return std::nullopt;
    const QString sha = url.path();
    if (!Git::isCommitHash(sha))
        return std::nullopt;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("repo")))
        return std::nullopt;
    const QString repository = query.queryItemValue(QStringLiteral("repo"), QUrl::FullyDecoded);
    if (!known.isConfirmed(sha, repository))
        return std::nullopt;
    return CommitLink(sha, repository);
}

} // namespace kestrune
