#pragma once

// Included by exactly one source of each test executable: its main.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::testing {

// Names the temporary folder that a test process made for itself, to the processes it starts.
inline constexpr const char *kTemporaryFolderVariable = "KESTRUNE_TEST_TEMPORARY_FOLDER";

namespace detail {

// A plain array, not a string: it is read at exit, after the statics made since have been destroyed.
inline char temporaryFolder[PATH_MAX] = {};

inline int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    return std::remove(path);
}

// What is left in the folder at exit, after every static made during the tests has been destroyed, was left by
// the tests or by a process they started: a failure. Qt makes its runtime folder there at every start when
// XDG_RUNTIME_DIR is unset ("runtime-<user name>"), which is no test's doing. The folder goes in any case.
inline void checkTemporaryFolder()
{
    std::string left;
    if (DIR *folder = ::opendir(temporaryFolder)) {
        while (const dirent *entry = ::readdir(folder)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && std::strncmp(name, "runtime-", 8) != 0)
                left += std::string(left.empty() ? "" : ", ") + name;
        }
        ::closedir(folder);
    }
    ::nftw(temporaryFolder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (!left.empty()) {
        std::fprintf(stderr, "The tests left in the temporary folder: %s\n", left.c_str());
        std::fflush(nullptr);
        // At exit only _Exit can still change the status.
        std::_Exit(EXIT_FAILURE);
    }
}

} // namespace detail

// Sets up the process of a test executable, first thing in main, before any thread starts. Discovery runs the
// binaries at build time, where there is no display: the platform is offscreen unless told otherwise. The tests
// and everything they start get a temporary folder of their own, which must hold nothing of theirs once the
// process has ended: a process a test starts may end without tearing down (a death test's child), and what it
// made there would otherwise stay in the user's temporary folder for good. A test executable started by a test
// process (a death test's child) shares its parent's folder, which the parent checks.
inline void setUpTestProcess()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    const char *inherited = std::getenv(kTemporaryFolderVariable);
    const char *current = std::getenv("TMPDIR");
    if (inherited && current && std::strcmp(inherited, current) == 0)
        return;
    const std::string pattern = std::string(current && *current ? current : "/tmp") + "/kestrune-tests-XXXXXX";
    if (pattern.size() >= sizeof detail::temporaryFolder)
        return;
    std::strcpy(detail::temporaryFolder, pattern.c_str());
    if (!::mkdtemp(detail::temporaryFolder)) {
        std::fprintf(stderr, "Cannot make a temporary folder in %s: %s\n", pattern.c_str(), std::strerror(errno));
        std::exit(EXIT_FAILURE);
    }
    // Open to all and sticky, as /tmp is: the tests that run a program as another user reach it as they would /tmp.
    ::chmod(detail::temporaryFolder, 01777);
    setenv("TMPDIR", detail::temporaryFolder, 1);
    setenv(kTemporaryFolderVariable, detail::temporaryFolder, 1);
    std::atexit(detail::checkTemporaryFolder);
}

} // namespace kestrune::testing
