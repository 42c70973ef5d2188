#include "render/known_commits.h"

#include "render/message_block_builder.h"

#include "../git_repository.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

QStringList candidates(const QString &text)
{
    QStringList words;
    for (const auto &[start, length] : CommitLink::candidateRanges(text))
        words.append(text.sliced(start, length));
    return words;
}

TEST(CommitLink, Candidates)
{
    const std::pair<const char *, QStringList> cases[] = {
        {"deadbeef 1234567 a1b2c3d", {QStringLiteral("a1b2c3d")}},
        {"0123456789abcdef0123456789abcdef012345678", {}}, // 41 digits
        {"see a1b2c3d.md or a1b2c3e.", {QStringLiteral("a1b2c3e")}},
        {"objects/ab12cd3 #ab12cd3 x-ab12cd3 ab12cd3/", {}},
        {"A1B2C3D a1b2c3", {}},
        {"(fixed in 9fceb02)", {QStringLiteral("9fceb02")}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(candidates(QString::fromUtf8(text)), expected) << text;
}

// The shortest prefix of at least `length` digits that is a candidate (it needs a digit and a letter).
QString shortened(const QString &hash, qsizetype length)
{
    while (length < hash.size() && CommitLink::candidateRanges(hash.first(length)).empty())
        ++length;
    return hash.first(length);
}

// A throw-away repository with one commit, in a folder of that name; the hash of that commit.
struct Repository {
    testing::GitRepository git;
    QString path = git.path();
    QString head;

    explicit Repository(const QString &name) : git(name)
    {
        git.init();
        git.write(QStringLiteral("a.txt"), "a\n");
        head = git.commitAll(QStringLiteral("first"));
    }
};

TEST(KnownCommits, ConfirmsAShortHashAndLinksTheFullOne)
{
    Repository repository(QStringLiteral("My Project \u00E9"));
    ASSERT_EQ(repository.head.size(), 40);
    const QString shortHash = shortened(repository.head, 7);
    KnownCommits known;
    known.confirm({QStringLiteral("Fixed in ") + shortHash + QStringLiteral(", not in abc1234.")}, repository.path);

    const auto resolution = known.resolved(shortHash, repository.path);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->sha, repository.head);
    EXPECT_FALSE(known.resolved(QStringLiteral("abc1234"), repository.path));
    // Another repository path asks separately.
    EXPECT_FALSE(known.resolved(shortHash, QFileInfo(repository.path).path()));

    const auto url = CommitLink::url(resolution->sha, resolution->repository);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), repository.head);
    EXPECT_TRUE(url->toString(QUrl::FullyEncoded).contains(QStringLiteral("My%20Project%20%C3%A9")));
    const auto link = CommitLink::fromUrl(*url, known);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->sha(), repository.head);
    EXPECT_EQ(link->repository(), resolution->repository);

    // A hand-made URL for a hash never confirmed opens nothing.
    QUrl forged = *url;
    forged.setPath(QStringLiteral("abc1234abc1234abc1234abc1234abc1234abc12"));
    EXPECT_FALSE(CommitLink::fromUrl(forged, known));
}

TEST(KnownCommits, AnswersAreKeptAndCutOutputIsAskedAgain)
{
    QTemporaryDir folder;
    int calls = 0;
    QByteArray lastInput;
    bool cut = false;
    // git as a fake: "missing" for every candidate, or with `cut`, the first one confirmed and the output
    // cut in the middle of the second line.
    KnownCommits known([&](const QString &, const QByteArray &input, qint64) {
        ++calls;
        lastInput = input;
        KnownCommits::GitAnswer answer;
        for (const QByteArray &line : input.split('\n')) {
            if (!line.isEmpty())
                answer.output += line.first(line.indexOf('^')) + " missing\n";
        }
        if (cut) {
            answer.output = input.first(7) + QByteArray(33, '0') + " commit 200\n" + input.sliced(17, 4);
            answer.truncated = true;
        }
        return std::optional(answer);
    });
    known.confirm({QStringLiteral("a1b2c3d")}, folder.path());
    known.confirm({QStringLiteral("a1b2c3d again")}, folder.path());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(known.resolved(QStringLiteral("a1b2c3d"), folder.path()));

    cut = true;
    known.confirm({QStringLiteral("b1b2c3d c1b2c3d d1b2c3d")}, folder.path());
    ASSERT_EQ(calls, 2);
    const QString first = QString::fromLatin1(lastInput.first(7));
    ASSERT_TRUE(known.resolved(first, folder.path()));
    EXPECT_EQ(known.resolved(first, folder.path())->sha, first + QString(33, u'0'));

    // The two that were not answered are asked again, not taken for "not a commit".
    cut = false;
    known.confirm({QStringLiteral("b1b2c3d c1b2c3d d1b2c3d")}, folder.path());
    ASSERT_EQ(calls, 3);
    EXPECT_EQ(lastInput.count('\n'), 2);
    EXPECT_FALSE(lastInput.contains(first.toLatin1()));
}

TEST(KnownCommits, ConfirmedHashesBecomeLinksInProjectText)
{
    Repository repository(QStringLiteral("repo"));
    const QString shortHash = shortened(repository.head, 9);
    KnownCommits::shared().confirm({shortHash}, repository.path);
    const AttributedText text(QStringLiteral("landed as ") + shortHash);
    const AttributedText linked = MessageBlockBuilder::addLinks(text, repository.path);
    const auto &link = linked.attributesAt(linked.length() - 1).link;
    ASSERT_TRUE(link);
    EXPECT_EQ(link->scheme(), QStringLiteral("kestrune-commit"));
    EXPECT_EQ(link->path(), repository.head);
    // Without a project path, no commit links.
    EXPECT_FALSE(MessageBlockBuilder::addLinks(text, std::nullopt).attributesAt(text.length() - 1).link);
}

} // namespace
} // namespace kestrune
