#pragma once

// A child process that looks like an agent to /proc: the test binary itself, started through a symbolic link
// that bears the agent's name (the kernel names a process after the file it was started as), with the
// agent's arguments, working folder and environment, holding files open until the test lets it go.

#include "spawn_vectors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kestrune::testing {

inline constexpr const char *kHelperVariable = "KESTRUNE_HELPER_PROCESS";

// In the child: open the files named one per line in the variable, report readiness on standard output,
// then wait until standard input closes. Runs before main, so nothing of the test framework starts.
inline const bool kHelperProcessChecked = [] {
    const char *files = std::getenv(kHelperVariable);
    if (!files)
        return false;
    for (const QByteArray &path : QByteArray(files).split('\n')) {
        if (!path.isEmpty() && ::open(path.constData(), O_RDONLY) < 0)
            std::_Exit(2);
    }
    (void)!::write(STDOUT_FILENO, "r", 1);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0 || errno == EINTR) {
    }
    std::_Exit(0);
}();

// The id of a process that existed a moment ago and has been reaped: no process has it now (short of the
// kernel handing it out again at once).
inline qint32 reapedPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        std::_Exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class HelperProcess {
public:
    struct Options {
        QString name{};                        // the process's name, as the agent's
        QStringList arguments{};               // after the name
        QStringList openFiles{};               // held open for the process's life
        QString workingDirectory{};            // none: the test's own
        QHash<QString, QString> environment{}; // added to the test's
        QString executable{};                  // another program to run under the name (it gets no open files)
    };

    // Starts the helper from a link in folder and waits until it holds its files.
    HelperProcess(const QString &folder, const Options &options)
    {
        const QString link = folder + u'/' + options.name;
        QFile::remove(link);
        const QString target = options.executable.isEmpty() ? QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))
                                                            : options.executable;
        if (!QFile::link(target, link))
            return;
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const QByteArray directory = QFile::encodeName(options.workingDirectory);
        if (!directory.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.constData());

        QHash<QString, QString> environment = options.environment;
        if (options.executable.isEmpty())
            environment.insert(QString::fromLatin1(kHelperVariable), options.openFiles.join(u'\n'));
        SpawnVectors vectors(QFile::encodeName(options.name), options.arguments, environment);
        const QByteArray linkBytes = QFile::encodeName(link);
        // A group of its own, so that stopping it also ends what it started (which would otherwise keep the
        // test's output open).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, linkBytes.constData(), &actions, &attributes, vectors.argv(), vectors.envp());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (error != 0)
            return;
        m_pid = pid;
        if (options.executable.isEmpty()) {
            // Started and holding its files once it says so; a minute is only a bound against a hang.
            pollfd ready{m_output, POLLIN, 0};
            char byte = 0;
            m_ready = ::poll(&ready, 1, 60000) == 1 && ::read(m_output, &byte, 1) == 1 && byte == 'r';
        } else {
            // Another program says nothing: it is ready once the kernel shows it under its new name.
            for (int attempt = 0; attempt < 6000 && !m_ready; ++attempt) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                m_ready = comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == QFile::encodeName(options.name).left(15);
                if (!m_ready)
                    ::usleep(10000);
            }
        }
    }

    ~HelperProcess() { stop(); }
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    [[nodiscard]] qint32 pid() const { return m_pid; }
    [[nodiscard]] bool isReady() const { return m_ready; }

    // Lets the helper end and reaps it.
    void stop()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_output >= 0)
            ::close(m_output);
        m_input = m_output = -1;
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = 0;
    }

private:
    qint32 m_pid = 0;
    int m_input = -1;
    int m_output = -1;
    bool m_ready = false;
};

} // namespace kestrune::testing
