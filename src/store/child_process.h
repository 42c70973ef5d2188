#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kestrune {

// Runs one outside program to its end and collects its standard output, with a deadline and a cap on the
// output. The call owns its child: when it returns, the child has exited or was killed, and was reaped.
// Thread: any; every call has its own child, pipes and buffer.
namespace ChildProcess {

// Reads from the child's standard output are at most this large.
inline constexpr qint64 kReadSize = 65536;

struct Request {
    QString executable;                  // an absolute path; nothing is looked up in PATH
    QStringList arguments;               // passed after the program's own name, never through a shell
    QHash<QString, QString> environment; // added to the inherited environment, replacing same-named variables
    QStringList removedEnvironment;      // inherited variables the child must not see (and OwnEnvironment's)
    std::optional<QByteArray> input;     // written to standard input, which is then closed; absent: the null device
    qint64 outputLimit = 16 * 1024 * 1024; // stop the child once this many bytes arrived (0 or less: after one read)
    std::chrono::milliseconds timeout{5000};        // from the launch until the child has exited
    std::chrono::milliseconds drainAfterExit{500};  // reading goes on until the later of exit + this and the deadline
    std::chrono::milliseconds terminationGrace{1000}; // between SIGTERM and SIGKILL
};

enum class Ending {
    Exited,          // exited by itself and its output ended
    Signalled,       // ended by a signal (not ours) and its output ended
    TimedOut,        // still running at the deadline: terminated
    OutputLimit,     // the output reached the limit: terminated
    OutputStillOpen, // exited, but something it started still held its output open when reading stopped
};

struct Outcome {
    Ending ending = Ending::Exited;
    int exitStatus = 0; // Exited and OutputStillOpen: the exit status; Signalled: the signal number
    QByteArray output;  // may exceed the limit by less than one read
};

struct LaunchError {
    QString message; // the system's description of why the program could not be started
};

// The child runs in a process group of its own, so that termination also reaches what it started; its
// standard error goes to the null device and it inherits no descriptor besides its standard streams.
[[nodiscard]] Result<Outcome, LaunchError> run(const Request &request);

// A regular file that this process may execute.
[[nodiscard]] bool isExecutableFile(const QString &path);

} // namespace ChildProcess

// The one way the application asks a small outside program for a short answer (terminal multiplexers,
// terminal applications' remote controls). Thread: any, blocking; never the main thread.
namespace Command {

// The program's standard output when it exits with status 0 within `timeout` seconds, else nothing.
// Waits at most about the time-out plus one second. Output that is not valid UTF-8 is decoded with
// replacement characters; output beyond 16 MiB gives nothing. The child's standard input is the null
// device, so it can never read from the terminal the application was started from.
[[nodiscard]] std::optional<QString> run(const QString &executable, const QStringList &arguments,
                                         const QHash<QString, QString> &environment, double timeout);

} // namespace Command
} // namespace kestrune
