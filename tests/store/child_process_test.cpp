/*
 * Runs real shell scripts as child processes and checks what comes back, what they inherit and
 * that nothing of them stays behind. The fixture writes a script into a temporary folder, and its
 * path goes to one of two entry points: Command::run, which gives the output text or nothing, and
 * ChildProcess::run, which takes a request and also tells how the child ended. Several tests
 * finish by asking the system whether this process has children left, so a test that starts one by
 * other means has to reap it first.
 */
#include "store/child_process.h"

#include "base/own_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune {
namespace {

class ChildProcessTest : public testing::Test {
protected:
    QString script(const QString &name, const QByteArray &body, QFile::Permissions permissions = executable)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + '\n');
        // The file has to be closed before it is run: that flushes the body, and Linux refuses to
        // execute a file that is still open for writing.
        file.close();
        file.setPermissions(permissions);
        return path;
    }

    // No child of this process is left unreaped.
    static void expectNoZombies()
    {
        // With WNOHANG, waitpid gives 0 while a child is still running and a process id when it
        // reaps a zombie. Only -1 with ECHILD means that there are no children at all. Clearing
        // errno keeps an earlier error from passing for the answer.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    static constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QTemporaryDir m_folder;
};

TEST_F(ChildProcessTest, CommandAnswersOnlyOnSuccess)
{
    struct Case {
        const char *name;
        QByteArray body;
        QStringList arguments;
        QHash<QString, QString> environment;
        double timeout;
        std::optional<QString> expected;
    };
    // An empty text and no answer are different results: a null QString equals an empty one, but
    // an optional holding it does not equal std::nullopt. In the last row the shell exits with
    // success at once, yet the sleeping grandchild holds the output open for 2 seconds, past the
    // time-out of 0.2, so there is no answer.
    const Case cases[] = {
        {"output of a successful child", "printf 'hello\\n'", {}, {}, 5, QStringLiteral("hello\n")},
        {"no output is the empty text", "exit 0", {}, {}, 5, QString()},
        {"non-zero exit drops the output", "echo out; exit 1", {}, {}, 5, std::nullopt},
        {"ended by a signal", "echo out; kill -9 $$", {}, {}, 5, std::nullopt},
        {"invalid UTF-8 gets replacement characters", "printf 'a\\377b'", {}, {}, 5, QStringLiteral(u"a\uFFFDb")},
        {"arguments never pass through a shell", "printf '[%s]' \"$@\"", {"a b", "$HOME", ";echo x", ""}, {}, 5,
         QStringLiteral("[a b][$HOME][;echo x][]")},
        {"an extra variable replaces an inherited one", "printf %s \"$HOME|$EXTRA\"", {},
         {{"HOME", "/elsewhere"}, {"EXTRA", "1"}}, 5, QStringLiteral("/elsewhere|1")},
        {"standard input is the null device", "cat", {}, {}, 5, QString()},
        {"time-out", "echo early; sleep 10", {}, {}, 0.2, std::nullopt},
        {"huge output is capped", "exec yes", {}, {}, 20, std::nullopt},
        {"a grandchild holds the output open", "(sleep 2 &); echo done", {}, {}, 0.2, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Command::run(script(QStringLiteral("child"), c.body), c.arguments, c.environment, c.timeout), c.expected);
    }
    expectNoZombies();
}

TEST_F(ChildProcessTest, CommandStartsNothingThatIsNotAnExecutableFile)
{
    const QString marker = m_folder.filePath(QStringLiteral("started"));
    // The script would create the marker if it ran, so its absence shows that a file without the
    // execute bit was not handed to a shell either.
    const QString readOnly = script(QStringLiteral("plain"), "touch '" + marker.toUtf8() + "'",
                                    QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(Command::run(readOnly, {}, {}, 5), std::nullopt);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(Command::run(m_folder.filePath(QStringLiteral("missing")), {}, {}, 5), std::nullopt);
    // A folder has execute bits as well, which there mean search, so the check cannot rest on that
    // bit alone.
    EXPECT_EQ(Command::run(m_folder.path(), {}, {}, 5), std::nullopt);
    EXPECT_EQ(Command::run(QString(), {}, {}, 5), std::nullopt);
}

TEST_F(ChildProcessTest, ChildIgnoringTerminationIsKilledAndReaped)
{
    const QString pidFile = m_folder.filePath(QStringLiteral("pid"));
    // The loop's sleeps inherit the ignored SIGTERM too; only the group's SIGKILL ends them.
    const QString path = script(QStringLiteral("stubborn"),
                                "trap '' TERM; echo $$ > '" + pidFile.toUtf8() + "'; while :; do sleep 0.05; done");
    // Long enough for the shell to set its trap first, even on a loaded machine.
    EXPECT_EQ(Command::run(path, {}, {}, 1.5), std::nullopt);

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    // toInt gives 0 for text it cannot read, and kill with process id 0 would address this
    // process's own group and succeed.
    ASSERT_GT(pid, 0);
    // A zombie would still answer: ESRCH means it was killed and reaped.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    expectNoZombies();
}

TEST_F(ChildProcessTest, OutputLimitStopsTheChild)
{
    ChildProcess::Request request;
    request.executable = script(QStringLiteral("yes"), "exec yes");
    request.outputLimit = 100000;
    const auto outcome = ChildProcess::run(request);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ChildProcess::Ending::OutputLimit);
    EXPECT_GE(outcome->output.size(), 100000);
    // Output may run past the limit by less than one read: with 99999 bytes held another read is
    // still due, and it can add up to kReadSize bytes, ending at 99999 + kReadSize.
    EXPECT_LT(outcome->output.size(), 100000 + ChildProcess::kReadSize);
    EXPECT_TRUE(outcome->output.startsWith("y\ny\n"));
    expectNoZombies();
}

TEST_F(ChildProcessTest, InputIsWrittenWhileOutputIsRead)
{
    // Larger than any pipe buffer: writing everything before reading would deadlock.
    QByteArray input;
    // Rising numbers make each line different, so a lost, repeated or reordered block shows up in
    // the comparison.
    for (int i = 0; input.size() < 3 * 1024 * 1024; ++i)
        input += QByteArray::number(i) + '\n';

    ChildProcess::Request request;
    request.executable = script(QStringLiteral("cat"), "exec cat");
    request.input = input;
    const auto echoed = ChildProcess::run(request);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->ending, ChildProcess::Ending::Exited);
    EXPECT_EQ(echoed->output, input);

    // A child that reads nothing: the unwritten rest is dropped, without SIGPIPE ending this process.
    request.executable = script(QStringLiteral("deaf"), "echo ok");
    const auto ignored = ChildProcess::run(request);
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->ending, ChildProcess::Ending::Exited);
    EXPECT_EQ(ignored->output, "ok\n");
    expectNoZombies();
}

TEST_F(ChildProcessTest, ReportsHowTheChildEnded)
{
    ChildProcess::Request request;
    request.executable = script(QStringLiteral("status"), "exit 3");
    auto outcome = ChildProcess::run(request);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ChildProcess::Ending::Exited);
    EXPECT_EQ(outcome->exitStatus, 3);

    request.executable = script(QStringLiteral("signal"), "kill -TERM $$");
    outcome = ChildProcess::run(request);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ChildProcess::Ending::Signalled);
    // exitStatus has to be read together with ending: it is the exit code after Exited and the
    // signal number after Signalled.
    EXPECT_EQ(outcome->exitStatus, SIGTERM);

    request.executable = m_folder.filePath(QStringLiteral("missing"));
    // A child that never started has no ending, so the result is an error with a message in place
    // of an outcome.
    const auto missing = ChildProcess::run(request);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.isEmpty());
    expectNoZombies();
}

TEST_F(ChildProcessTest, ChildInheritsOnlyItsStandardStreams)
{
    // Opened the careless way, as a library elsewhere in the process might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const QString path = script(QStringLiteral("fds"), "[ -e /proc/$$/fd/$1 ] && echo leaked || echo closed");
    EXPECT_EQ(Command::run(path, {QString::number(stray)}, {}, 5), QStringLiteral("closed\n"));
    ::close(stray);
}

// What the program set in its own environment for the libraries it runs on (the test main does as the programs
// do) stays out of the programs it starts, unless the request gives it.
TEST_F(ChildProcessTest, WhatTheProcessSetForItselfIsNotPassedOn)
{
    if (!OwnEnvironment::isOwn("QV4_FORCE_INTERPRETER"))
        GTEST_SKIP() << "QV4_FORCE_INTERPRETER came set: it is passed on as it came";
    ASSERT_TRUE(qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"));
    // The form ${NAME-word} without a colon gives the word only when the variable is unset; one
    // passed on with an empty value would print nothing and fail the test.
    const QString path = script(QStringLiteral("env"), "printf %s \"${QV4_FORCE_INTERPRETER-unset}\"");
    EXPECT_EQ(Command::run(path, {}, {}, 5), QStringLiteral("unset"));
    EXPECT_EQ(Command::run(path, {}, {{QStringLiteral("QV4_FORCE_INTERPRETER"), QStringLiteral("2")}}, 5),
              QStringLiteral("2"));
}

} // namespace
} // namespace kestrune
