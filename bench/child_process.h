#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::bench {

// What one run of a child cost, from the system's own account of that child alone.
struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    double minorFaults = 0; // pages first touched: on some machines they cost more than the parsing
};

// Spawned and reaped by hand: wait4 gives this child's own peak, where getrusage's total of the children would
// keep the highest of every run before. Its output goes to the file output (dropped unless given); a failure ends
// the benchmark.
inline ChildRun runChild(const QByteArray &program, const QStringList &arguments, const char *output = "/dev/null")
{
    std::vector<QByteArray> owned{program};
    for (const QString &argument : arguments)
        owned.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    if (posix_spawn(&child, program.constData(), &actions, nullptr, argv.data(), environ) != 0)
        qFatal("%s did not start", program.constData());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s failed", program.constData());
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {double(timer.nsecsElapsed()) / 1e9, cpu, double(usage.ru_maxrss) / 1024, double(usage.ru_minflt)};
}

} // namespace kestrune::bench
