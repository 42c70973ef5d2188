/*
 * Tests Git::Runner and the commit diffs built on it at three levels. Pure checks cover hash
 * syntax and the search for an executable; shell scripts written by FakeGitTest stand in for git
 * to pin its arguments, environment, exit statuses and endless output; GitRepositoryTest runs the
 * installed git on two real commits. commitDiff validates the hash, then makes one run for the
 * header and another for the patch, which is why the scripts tell the two apart by -s. Failures
 * are compared with their messages, so the wording is part of what is tested.
 */
#include "store/git.h"

#include "model/timestamp.h"
#include "store/home_directory.h"

#include "../git_repository.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace kestrune {
namespace {

using Status = CommitDiff::File::Status;

// An empty permissions value leaves the mode the file was created with. A failed ASSERT returns
// from this helper only, not from the calling test.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

TEST(Git, CommitHashSyntax)
{
    struct Case {
        const char *text;
        bool expected;
    };
    // Accepted hashes have 7 to 64 lower-case hex digits: the rows sit on both sides of each
    // limit, with 6 and 65 digits refused. The leading dash matters because git would read such an
    // argument as an option.
    const Case cases[] = {
        {"abcdef1", true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0", false},
        {"abcdef", false},
        {"ABCDEF1", false},
        {"abcdefg", false},
        {"-abcdef1", false},
        {"abcdef1 ", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Git::isCommitHash(QString::fromUtf8(c.text)), c.expected) << c.text;
    // U+0661 is a digit to Unicode but not ASCII. The text has seven characters, so only the
    // character test can refuse it.
    EXPECT_FALSE(Git::isCommitHash(QStringLiteral(u"abcdef\u0661")));
}

TEST(Git, ExecutableCandidatesSkipRelativePathEntries)
{
    // The two fixed places come first, then the absolute entries of PATH in order. The empty
    // entry, bin and ./x are dropped because they would depend on the current folder; /usr/bin
    // adds no second copy, and the root gives /git without a doubled slash.
    EXPECT_EQ(Git::executableCandidates(u"/opt/git/bin/::bin:./x:/usr/bin:/"),
              (QStringList{"/usr/bin/git", "/usr/local/bin/git", "/opt/git/bin/git", "/git"}));
}

TEST(Git, WithoutGitEveryCallFailsWithNoGit)
{
    const Git::Runner none;
    EXPECT_EQ(none.run({QStringLiteral("status")}, QStringLiteral("/"), std::nullopt, 100).error(), Git::Failure::noGit());
    EXPECT_EQ(none.commitDiff(QStringLiteral("abcdef1"), QStringLiteral("/")).error(), Git::Failure::noGit());
    // The hash is checked before anything else.
    EXPECT_EQ(none.commitDiff(QStringLiteral("ABCDEF1"), QStringLiteral("/")).error(),
              Git::Failure::failed(QStringLiteral("ABCDEF1 is not a commit hash")));
}

TEST(Git, AGitThatCannotBeStartedSaysWhy)
{
    const Git::Runner missing{QStringLiteral("/nonexistent/bin/git")};
    const auto result = missing.commitDiff(QStringLiteral("abcdef1"), QStringLiteral("/"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Git::Failure::Kind::CouldNotRun);
    EXPECT_FALSE(result.error().message.isEmpty());
}

// A stand-in for git that records how it was run and answers like `git show`.
class FakeGitTest : public ::testing::Test {
protected:
    // Every script of a test lands at the same path, so a later call replaces what an earlier
    // runner would start. Use each runner before making the next fake.
    QString fake(const QByteArray &body)
    {
        const QString path = m_folder.filePath(QStringLiteral("git"));
        writeFile(path, "#!/bin/sh\n" + body + '\n', QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A file the script did not write reads as empty, so an absence check on it proves something
    // only beside a check for expected content.
    QByteArray recorded(const char *name) const
    {
        QFile file(m_folder.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The header run asks with "-s"; every other run is the patch run.
    static QByteArray answer(const QByteArray &patchCommand)
    {
        // The shell's printf turns \000 into the NUL that separates hash, author, date and
        // message. An octal escape takes at most three digits, so in \0002024 the year's digits
        // stay text.
        return "for a in \"$@\"; do [ \"$a\" = -s ] && header=1; done\n"
               "if [ -n \"$header\" ]; then\n"
               "  printf '0123456789abcdef0123456789abcdef01234567\\000Ada\\0002024-01-02T03:04:05+01:00\\000One line\\n\\n'\n"
               "else\n"
            + patchCommand + "\nfi";
    }

    QTemporaryDir m_folder;
};

TEST_F(FakeGitTest, RunsWithFixedArgumentsAndEnvironment)
{
    const QByteArray dir = m_folder.path().toUtf8();
    const Git::Runner runner{fake("printf '%s\\n' \"$@\" > '" + dir + "/args'; env > '" + dir + "/env'; cat")};
    qputenv("GIT_DIR", "/somewhere/else/.git");
    qputenv("GIT_OPTIONAL_LOCKS", "1");
    const auto output = runner.run({QStringLiteral("cat-file"), QStringLiteral("--batch-check")}, QStringLiteral("/-repo"),
                                   QByteArray("abcdef1\n"), 4 * 1024 * 1024);
    // Unset before the first ASSERT, which could leave the test early and let these variables leak
    // into later tests. The run has already finished by then.
    qunsetenv("GIT_DIR");
    qunsetenv("GIT_OPTIONAL_LOCKS");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->data, "abcdef1\n");
    EXPECT_EQ(output->status, 0);
    EXPECT_FALSE(output->truncated);

    // The global options have to stand before the subcommand, because git reads -C and -c as its
    // own only there.
    EXPECT_EQ(recorded("args"), "-C\n/-repo\n-c\ncore.quotepath=off\n-c\ncore.fsmonitor=false\n-c\ncore.hooksPath=/dev/null\n"
                                "-c\nlog.showSignature=false\n-c\ndiff.suppressBlankEmpty=false\n--no-pager\n"
                                "cat-file\n--batch-check\n");
    const QList<QByteArray> environment = recorded("env").split('\n');
    for (const char *variable : {"GIT_OPTIONAL_LOCKS=0", "GIT_NO_LAZY_FETCH=1", "GIT_TERMINAL_PROMPT=0",
                                 "GIT_NO_REPLACE_OBJECTS=1", "LC_ALL=C"})
        EXPECT_TRUE(environment.contains(variable)) << variable;
    EXPECT_FALSE(recorded("env").contains("GIT_DIR="));
    EXPECT_TRUE(environment.contains("PATH=" + qgetenv("PATH")));
}

TEST_F(FakeGitTest, ReportsStatusAndRejectsRelativeFolders)
{
    const Git::Runner runner{fake("echo partial; exit 5")};
    const auto output = runner.run({}, QStringLiteral("/"), std::nullopt, 100);
    // A non-zero exit is still a successful run: the caller gets the output and the status and
    // decides what they mean.
    ASSERT_TRUE(output);
    EXPECT_EQ(output->data, "partial\n");
    EXPECT_EQ(output->status, 5);
    for (const char *folder : {"", "relative/repo", "-C"}) {
        const auto refused = runner.run({}, QString::fromUtf8(folder), std::nullopt, 100);
        ASSERT_FALSE(refused) << folder;
        EXPECT_EQ(refused.error().kind, Git::Failure::Kind::Failed);
    }
}

TEST_F(FakeGitTest, CapsOutputAndParsesTheCutPatch)
{
    // exec lets yes take over the shell's process, so the child being read is the endless writer
    // itself. It never stops of its own accord: only the output cap lets these calls return.
    const Git::Runner runner{fake(answer("printf 'diff --git a/f b/f\\n--- a/f\\n+++ b/f\\n@@ -1 +1,9 @@\\n'; exec yes '+a line about as long as a line of code;'"))};
    const auto output = runner.run({QStringLiteral("show")}, QStringLiteral("/"), std::nullopt, 1000);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->truncated);
    // Stopping git at the cap counts as success, so a cut patch is not mistaken for a failed
    // command.
    EXPECT_EQ(output->status, 0);

    const auto diff = runner.commitDiff(QStringLiteral("0123456"), QStringLiteral("/"));
    ASSERT_TRUE(diff) << diff.error().message.toStdString();
    EXPECT_EQ(diff->sha, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(diff->author, "Ada");
    // 03:04:05 at +01:00 is 02:04:05 UTC.
    EXPECT_EQ(diff->date, parseTimestamp(std::string_view("2024-01-02T02:04:05Z")));
    EXPECT_EQ(diff->subject, "One line");
    EXPECT_EQ(diff->body, "");
    EXPECT_TRUE(diff->truncated);
    ASSERT_EQ(diff->files.size(), 1u);
    EXPECT_EQ(diff->files[0].path, "f");
    // Each added line takes 41 bytes with its newline, so this count needs a patch cap above 4.1
    // MB. It also goes far past the 9 new lines the hunk header promises, so counting follows the
    // lines themselves.
    EXPECT_GT(diff->files[0].additions, 100000);
}

TEST_F(FakeGitTest, FailureMessages)
{
    const QString &home = HomeDirectory::path();
    const Git::Runner unknown{fake("exit 128")};
    struct Case {
        QString repository;
        QString shown;
    };
    // Home is shortened only at a folder boundary: with a home of /home/mel, /home/melx/app shares
    // the prefix but must not become ~x/app.
    const Case cases[] = {
        {home, QStringLiteral("~")},
        {home + QStringLiteral("/src/app"), QStringLiteral("~/src/app")},
        {home + QStringLiteral("x/app"), home + QStringLiteral("x/app")},
        {QStringLiteral("/srv/repo"), QStringLiteral("/srv/repo")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(unknown.commitDiff(QStringLiteral("abcdef1"), c.repository).error(),
                  Git::Failure::failed(QStringLiteral("abcdef1 is not a commit in ") + c.shown));
    }

    // A repository path that is no folder is named as such, not as a place without the commit.
    const QString fifo = m_folder.filePath(QStringLiteral("fifo"));
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so the path
    // has to be checked without such a wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString loop = m_folder.filePath(QStringLiteral("loop"));
    ASSERT_TRUE(QFile::link(loop, loop));
    EXPECT_EQ(unknown.commitDiff(QStringLiteral("abcdef1"), fifo).error(), Git::Failure::failed(fifo + " is not a folder"));
    EXPECT_EQ(unknown.commitDiff(QStringLiteral("abcdef1"), loop).error().message,
              "Cannot open " + loop + ": " + QString::fromLocal8Bit(std::strerror(ELOOP)));

    // A header whose first field is no hash counts as an unknown commit, even with status 0.
    const Git::Runner garbled{fake("printf 'fatal\\000x\\000y\\000z'")};
    EXPECT_EQ(garbled.commitDiff(QStringLiteral("abcdef1"), QStringLiteral("/srv/repo")).error(),
              Git::Failure::failed(QStringLiteral("abcdef1 is not a commit in /srv/repo")));

    const Git::Runner brokenPatch{fake(answer("exit 2"))};
    // The message names ten digits of the hash from the header, not the abcdef1 that was asked
    // for: the header run succeeded and only the patch run exited with 2.
    EXPECT_EQ(brokenPatch.commitDiff(QStringLiteral("abcdef1"), QStringLiteral("/srv/repo")).error(),
              Git::Failure::failed(QStringLiteral("git couldn't show the changes of 0123456789 (exit status 2).")));
}

// A small real repository: a root commit, then one that adds, deletes, renames, edits and changes a binary.
class GitRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::GitRepository::available())
            GTEST_SKIP() << "git is not installed";
        m_repository = m_git.path();
        m_git.init();
        m_git.write("keep.txt", "a\nb\n\nc\n");
        m_git.write("old name.txt", "same\n");
        m_git.write("gone.txt", "bye\n");
        // The length is explicit because the data starts with a NUL, at which a plain C string
        // would end.
        m_git.write("data.bin", QByteArray("\x00\x01\x02", 3));
        m_root = m_git.commitAll("root").toLatin1();

        m_git.write("keep.txt", "a\nB\n\nc\n");
        m_git.write("new.txt", "one\ntwo\n");
        m_git.write("data.bin", QByteArray("\x00\x03\x02", 3));
        git({"rm", "-q", "gone.txt"});
        git({"mv", "old name.txt", "new name.txt"});
        m_head = m_git.commitAll("Add, remove and rename\n\n  The body\nsecond line\n\n").toLatin1();

        // User settings that would change paths or hide the root commit's files if they were obeyed.
        git({"config", "diff.noprefix", "true"});
        git({"config", "log.showRoot", "false"});
        git({"config", "diff.suppressBlankEmpty", "true"});
    }

    QByteArray git(const QStringList &arguments) { return m_git.git(arguments); }

    testing::GitRepository m_git;
    QString m_repository;
    QByteArray m_root;
    QByteArray m_head;
};

TEST_F(GitRepositoryTest, CommitDiffOfAChangeCommit)
{
    const auto diff = Git::commitDiff(QString::fromLatin1(m_head.left(9)), m_repository);
    ASSERT_TRUE(diff) << diff.error().message.toStdString();
    EXPECT_EQ(diff->sha, QString::fromLatin1(m_head));
    EXPECT_EQ(diff->author, "Ada Lovelace");
    EXPECT_EQ(diff->date, parseTimestamp(std::string_view("2024-01-02T02:04:05Z")));
    EXPECT_EQ(diff->subject, "Add, remove and rename");
    EXPECT_EQ(diff->body, "The body\nsecond line");
    EXPECT_FALSE(diff->truncated);

    struct Expected {
        QString path;
        std::optional<QString> oldPath;
        Status status;
        bool binary;
        qint64 additions;
        qint64 deletions;
    };
    // Files come in path order, where the space in new name.txt sorts before the dot in new.txt. A
    // pure rename and a binary change count no lines.
    const Expected expected[] = {
        {"data.bin", std::nullopt, Status::Modified, true, 0, 0},
        {"gone.txt", std::nullopt, Status::Deleted, false, 0, 1},
        {"keep.txt", std::nullopt, Status::Modified, false, 1, 1},
        {"new name.txt", QStringLiteral("old name.txt"), Status::Renamed, false, 0, 0},
        {"new.txt", std::nullopt, Status::Added, false, 2, 0},
    };
    ASSERT_EQ(diff->files.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto &file = diff->files[i];
        SCOPED_TRACE(file.path.toStdString());
        EXPECT_EQ(file.path, expected[i].path);
        EXPECT_EQ(file.oldPath, expected[i].oldPath);
        EXPECT_EQ(file.status, expected[i].status);
        EXPECT_EQ(file.binary, expected[i].binary);
        EXPECT_EQ(file.additions, expected[i].additions);
        EXPECT_EQ(file.deletions, expected[i].deletions);
    }
    // The blank context line is kept and numbered despite diff.suppressBlankEmpty.
    const auto &keep = diff->files[2].lines;
    ASSERT_EQ(keep.size(), 6u);
    EXPECT_EQ(keep[4].text, " ");
    EXPECT_EQ(keep[4].oldNumber, 3);
    EXPECT_EQ(keep[4].newNumber, 3);
}

TEST_F(GitRepositoryTest, RootCommitAndUnknownCommits)
{
    const auto root = Git::commitDiff(QString::fromLatin1(m_root), m_repository);
    ASSERT_TRUE(root) << root.error().message.toStdString();
    EXPECT_EQ(root->subject, "root");
    EXPECT_EQ(root->body, "");
    ASSERT_EQ(root->files.size(), 4u);
    for (const auto &file : root->files)
        EXPECT_EQ(file.status, Status::Added) << file.path.toStdString();
    EXPECT_EQ(root->files[1].path, "gone.txt");

    for (const auto &folder : {m_repository, QDir(m_repository).filePath(".git/objects")}) {
        const auto unknown = Git::commitDiff(QStringLiteral("deadbeef"), folder);
        ASSERT_FALSE(unknown);
        EXPECT_TRUE(unknown.error().message.startsWith("deadbeef is not a commit in ")) << unknown.error().message.toStdString();
    }
    // A blob's hash is no commit.
    const QByteArray blob = git({"rev-parse", "HEAD:keep.txt"}).trimmed();
    // A full blob hash passes the syntax check, so the refusal has to come from looking at the
    // object's type.
    EXPECT_FALSE(Git::commitDiff(QString::fromLatin1(blob), m_repository));
    // Outside any repository.
    QTemporaryDir empty;
    EXPECT_FALSE(Git::commitDiff(QString::fromLatin1(m_root), empty.path()));
}

} // namespace
} // namespace kestrune
