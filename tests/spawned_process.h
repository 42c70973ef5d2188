#pragma once

// A program a test runs beside itself (an X server, a window manager, the test binary again), started with
// posix_spawn rather than QProcess. Qt starts its children with clone(CLONE_VM | CLONE_VFORK), and
// ThreadSanitizer's clone interceptor runs its after-fork code in that child, which shares the test's
// memory: the calling thread is left ignoring synchronisation, so later tests report races that are none,
// and the process counts as a forked copy, so its next new thread ends the whole run ("starting new threads
// after multi-threaded fork"). glibc's posix_spawn clones internally, out of the interceptor's reach.

#include "spawn_vectors.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kestrune::testing {

class SpawnedProcess {
public:
    struct Options {
        QStringList arguments{};               // after the program's name
        QHash<QString, QString> environment{}; // added to the test's, replacing same-named variables
    };

    // Starts program (looked up in PATH when it has no slash) with its standard output and error going to
    // one file, which output() reads; the standard input is the test's. Descriptors the test left without
    // close-on-exec are inherited, as a pipe's end that the program is told to write to.
    SpawnedProcess(const QString &program, const Options &options)
    {
        if (!m_output.open())
            return;
        SpawnVectors vectors(QFile::encodeName(program), options.arguments, options.environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, int(m_output.handle()), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, int(m_output.handle()), STDERR_FILENO);
        // A group of its own, so that terminating it also ends what it started.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const int error = ::posix_spawnp(&pid, vectors.argv()[0], &actions, &attributes, vectors.argv(), vectors.envp());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error == 0)
            m_pid = pid;
    }

    ~SpawnedProcess() { terminate(); }
    SpawnedProcess(const SpawnedProcess &) = delete;
    SpawnedProcess &operator=(const SpawnedProcess &) = delete;

    // Started and not yet seen to end.
    [[nodiscard]] bool isRunning() { return m_pid > 0 && !reap(WNOHANG); }

    // True once the program has ended (and was reaped) within the timeout, or never started.
    bool waitForExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (isRunning()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The exit status of a program that exited by itself; -1 otherwise (running, killed, never started).
    [[nodiscard]] int exitCode() const { return m_exitCode; }

    // What the program wrote so far, standard output and error as they interleaved.
    [[nodiscard]] QByteArray output() const
    {
        QFile file(m_output.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Sends SIGTERM to the program's group, then SIGKILL after a while, and reaps the program.
    void terminate()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        if (!waitForExit(std::chrono::seconds(10)) && m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            reap(0);
        }
    }

private:
    // Whether the program has ended; waits for it unless WNOHANG is given.
    bool reap(int options)
    {
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = ::waitpid(m_pid, &status, options);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == 0)
            return false;
        m_exitCode = reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = 0;
        return true;
    }

    QTemporaryFile m_output;
    pid_t m_pid = 0;
    int m_exitCode = -1;
};

} // namespace kestrune::testing
