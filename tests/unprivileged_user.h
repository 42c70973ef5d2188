#pragma once

// File permissions deny root nothing, and CI runs the tests as root: a check of what happens when a file may not
// be read runs there in a child process that has become the user "nobody". Elsewhere it runs in this process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::testing {

inline constexpr uid_t kNobody = 65534;

// Runs check as a user whom file permissions bind. The files it reads must be reachable by that user (folders
// that others may search). Its expectations count in the child too: they print their failures there, and the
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
