#pragma once

// File permissions deny root nothing, and CI runs the tests as root: a check of what happens when a file may not
// be read runs there in a child process that has become the user "nobody". Elsewhere it runs in this process.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::testing {

inline constexpr uid_t kNobody = 65534;

// A new temporary folder that every user may enter (mode 0755). It is made in the temporary folder when every
// folder on the way there lets others pass, else in /tmp: a private $TMPDIR (mode 0700) would stop the user
// nobody on the way in, and a check meant to meet a file's own mode would meet that folder's instead.
inline QTemporaryDir reachableTemporaryDir()
{
    const auto othersMayPass = [](QString folder) {
        for (; !folder.isEmpty(); folder = folder.section(u'/', 0, -2)) {
            struct stat status {};
            if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !(status.st_mode & S_IXOTH))
                return false;
        }
        return true;
    };
    const QString parent = othersMayPass(QDir::tempPath()) ? QDir::tempPath() : QStringLiteral("/tmp");
    QTemporaryDir folder(parent + QStringLiteral("/kestrune-test-XXXXXX"));
    EXPECT_TRUE(folder.isValid()) << folder.errorString().toStdString();
    EXPECT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    return folder;
}

// Runs check as a user whom file permissions bind. The files it reads must be reachable by that user: in a
// folder made by reachableTemporaryDir(). Its expectations count in the child too: they print their failures there, and the
// child's exit status fails the test.
inline void runAsUnprivilegedUser(const std::function<void()> &check)
{
    if (::geteuid() != 0) {
        check();
        return;
    }
    constexpr int kCannotBecomeNobody = 125;
    std::fflush(nullptr); // what is buffered would be printed by both processes
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        // The groups first: once the user is nobody, they can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            std::_Exit(kCannotBecomeNobody);
        check();
        std::fflush(nullptr);
        // Nothing of this copy of the test program may run on: no test, no teardown, no exit handler.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), kCannotBecomeNobody) << "the child could not become the user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed as the user nobody (its failures are printed above)";
}

} // namespace kestrune::testing
