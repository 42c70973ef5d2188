#include "store/child_process.h"

#include "base/own_environment.h"
#include "store/file_descriptor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT: the POSIX process environment

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn takes C arrays; the byte arrays keep the strings alive while they are used.
class CStringList {
public:
    void append(QByteArray value) { m_storage.push_back(std::move(value)); }
    [[nodiscard]] char *const *pointers()
    {
        m_pointers.clear();
        m_pointers.reserve(m_storage.size() + 1);
        for (auto &value : m_storage)
            m_pointers.push_back(value.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

CStringList childEnvironment(const ChildProcess::Request &request)
{
    CStringList result;
    // What this process set for itself (OwnEnvironment) is not passed on either.
    const auto isReplaced = [&](QByteArrayView entry) {
        const auto equals = entry.indexOf('=');
        if (equals <= 0)
            return false;
        if (OwnEnvironment::isOwn(entry.first(equals)))
            return true;
        const QString name = QString::fromLocal8Bit(entry.first(equals));
        return request.environment.contains(name) || request.removedEnvironment.contains(name);
    };
    // Copied as bytes: a variable that is not valid text still reaches the child unchanged.
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArrayView view(*entry);
        if (!isReplaced(view))
            result.append(view.toByteArray());
    }
    for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
        result.append(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
    return result;
}

int milliseconds(Clock::duration duration)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return int(std::clamp<qint64>(ms, 0, 60 * 60 * 1000));
}

// A descriptor (always close-on-exec) that becomes readable when the child exits, so that one poll() waits
// for output and exit together. The raw system call: the C library's wrapper is recent, and its header is
// unusable from C++ in some releases.
int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Without a pidfd there is nothing to poll for the child's exit: look again this often.
constexpr auto kExitCheckInterval = std::chrono::milliseconds(10);

class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid), m_pidfd(openPidfd(pid)) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Never leaves a zombie behind, whatever path the run took.
    ~Child() { terminate(std::chrono::milliseconds(0)); }

    [[nodiscard]] int pidfd() const { return m_pidfd.get(); }
    [[nodiscard]] bool reaped() const { return m_reaped; }
    [[nodiscard]] int waitStatus() const { return m_waitStatus; }
    [[nodiscard]] Clock::time_point exitedAt() const { return m_exitedAt; }
    [[nodiscard]] bool canPollExit() const { return m_pidfd.isOpen(); }

    bool tryReap()
    {
        if (m_reaped)
            return true;
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(m_pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0)
            return false;
        // ECHILD: something else reaped it (SIGCHLD ignored process-wide); its status is lost.
        m_waitStatus = result == m_pid ? status : -1;
        m_reaped = true;
        m_exitedAt = Clock::now();
        m_pidfd.reset();
        return true;
    }

    // Waits for the exit until `until`; false when the child is still running then.
    bool waitUntil(Clock::time_point until)
    {
        while (!tryReap()) {
            const auto now = Clock::now();
            if (now >= until)
                return false;
            if (m_pidfd.isOpen()) {
                pollfd entry{m_pidfd.get(), POLLIN, 0};
                ::poll(&entry, 1, milliseconds(until - now));
            } else {
                const auto pause = std::min<Clock::duration>(until - now, kExitCheckInterval);
                ::usleep(useconds_t(std::chrono::duration_cast<std::chrono::microseconds>(pause).count()));
            }
        }
        return true;
    }

    // SIGTERM, then SIGKILL when the child has not ended within the grace period; always reaps.
    void terminate(std::chrono::milliseconds grace)
    {
        if (m_reaped)
            return;
        sendSignal(SIGTERM);
        if (waitUntil(Clock::now() + grace))
            return;
        sendSignal(SIGKILL);
        // SIGKILL cannot be ignored: this wait ends.
        waitUntil(Clock::time_point::max());
    }

private:
    void sendSignal(int signal) const
    {
        // The child leads its own group; when it left it, at least the child itself gets the signal.
        if (::kill(-m_pid, signal) != 0)
            ::kill(m_pid, signal);
    }

    pid_t m_pid;
    FileDescriptor m_pidfd;
    bool m_reaped = false;
    int m_waitStatus = -1;
    Clock::time_point m_exitedAt;
};

struct Launch {
    pid_t pid = -1;
    FileDescriptor output; // our reading end of the child's standard output
    FileDescriptor input;  // our writing end of the child's standard input, when input was given
};

Result<Launch, ChildProcess::LaunchError> launch(const ChildProcess::Request &request)
{
    const auto systemError = [](int code) { return ChildProcess::LaunchError{QString::fromLocal8Bit(std::strerror(code))}; };

    const QByteArray path = QFile::encodeName(request.executable);
    CStringList arguments;
    arguments.append(path);
    for (const auto &argument : request.arguments)
        arguments.append(argument.toLocal8Bit());
    CStringList environment = childEnvironment(request);

    // Every descriptor is close-on-exec: only the three dup2'ed below reach the child.
    int outputPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0)
        return systemError(errno);
    FileDescriptor outputRead(outputPipe[0]);
    FileDescriptor outputWrite(outputPipe[1]);

    // A socket rather than a pipe for the input: send() with MSG_NOSIGNAL cannot raise SIGPIPE in our
    // process when the child exits without reading everything.
    FileDescriptor inputOurs;
    FileDescriptor inputChild;
    if (request.input) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return systemError(errno);
        inputOurs.reset(pair[0]);
        inputChild.reset(pair[1]);
        ::shutdown(inputOurs.get(), SHUT_RD);
        ::shutdown(inputChild.get(), SHUT_WR);
    }
    FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.isOpen())
        return systemError(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, request.input ? inputChild.get() : null.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null.get(), STDERR_FILENO);
    // Descriptors opened elsewhere in the process without O_CLOEXEC must not leak either.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    // Signals this process ignores (SIGPIPE, say) would stay ignored in the child.
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    Launch result;
    const int error = ::posix_spawn(&result.pid, path.constData(), &actions, &attributes, arguments.pointers(),
                                    environment.pointers());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return systemError(error);

    ::fcntl(outputRead.get(), F_SETFL, O_NONBLOCK);
    result.output.reset(outputRead.release());
    result.input.reset(inputOurs.release());
    return result;
}

} // namespace

bool ChildProcess::isExecutableFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    return !encoded.isEmpty() && ::stat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && ::access(encoded.constData(), X_OK) == 0;
}

Result<ChildProcess::Outcome, ChildProcess::LaunchError> ChildProcess::run(const Request &request)
{
    auto launched = launch(request);
    if (!launched)
        return launched.error();
    const auto deadline = Clock::now() + request.timeout;
    Child child(launched->pid);
    FileDescriptor &output = launched->output;
    FileDescriptor &input = launched->input;

    const QByteArray inputBytes = request.input.value_or(QByteArray());
    qsizetype written = 0;
    if (input.isOpen() && inputBytes.isEmpty())
        input.reset();

    Outcome outcome;
    std::optional<Ending> ending;
    while (!ending) {
        child.tryReap();
        if (child.reaped() && !output.isOpen())
            break;
        const auto now = Clock::now();
        const auto readUntil = child.reaped() ? std::max(child.exitedAt() + request.drainAfterExit, deadline) : deadline;
        if (now >= readUntil) {
            ending = child.reaped() ? Ending::OutputStillOpen : Ending::TimedOut;
            break;
        }

        pollfd entries[3];
        nfds_t count = 0;
        int outputIndex = -1;
        int inputIndex = -1;
        if (output.isOpen()) {
            outputIndex = int(count);
            entries[count++] = pollfd{output.get(), POLLIN, 0};
        }
        if (input.isOpen()) {
            inputIndex = int(count);
            entries[count++] = pollfd{input.get(), POLLOUT, 0};
        }
        if (!child.reaped() && child.canPollExit())
            entries[count++] = pollfd{child.pidfd(), POLLIN, 0};
        auto wait = readUntil - now;
        if (!child.reaped() && !child.canPollExit())
            wait = std::min<Clock::duration>(wait, kExitCheckInterval);

        const int ready = ::poll(entries, count, milliseconds(wait));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Cannot wait any longer: as if the time were up.
            ending = child.reaped() ? Ending::OutputStillOpen : Ending::TimedOut;
            break;
        }
        if (inputIndex >= 0 && entries[inputIndex].revents != 0) {
            const auto chunk = std::min<qsizetype>(inputBytes.size() - written, kReadSize);
            const ssize_t sent = ::send(input.get(), inputBytes.constData() + written, size_t(chunk),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                written += sent;
            // The child stopped reading (or finished): the rest is dropped, and the end of input signalled.
            if (written == inputBytes.size() || (sent < 0 && errno != EAGAIN && errno != EINTR))
                input.reset();
        }
        if (outputIndex >= 0 && entries[outputIndex].revents != 0) {
            const auto oldSize = outcome.output.size();
            outcome.output.resize(oldSize + kReadSize);
            const ssize_t got = ::read(output.get(), outcome.output.data() + oldSize, size_t(kReadSize));
            outcome.output.resize(oldSize + std::max<ssize_t>(got, 0));
            if (got > 0) {
                if (outcome.output.size() >= std::max<qint64>(request.outputLimit, 1))
                    ending = Ending::OutputLimit;
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                output.reset();
            }
        }
    }
    // Closing our ends first lets a child blocked on a full pipe see EPIPE while it is being terminated.
    output.reset();
    input.reset();

    if (ending == Ending::TimedOut || ending == Ending::OutputLimit) {
        child.terminate(request.terminationGrace); // nothing to do when it has exited meanwhile
        outcome.ending = *ending;
        return outcome;
    }
    const int status = child.waitStatus();
    const bool signalled = status >= 0 && WIFSIGNALED(status);
    outcome.exitStatus = signalled ? WTERMSIG(status) : status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.ending = ending ? *ending : signalled ? Ending::Signalled : Ending::Exited;
    return outcome;
}

std::optional<QString> Command::run(const QString &executable, const QStringList &arguments,
                                    const QHash<QString, QString> &environment, double timeout)
{
    if (!ChildProcess::isExecutableFile(executable))
        return std::nullopt;
    ChildProcess::Request request;
    request.executable = executable;
    request.arguments = arguments;
    request.environment = environment;
    // NaN and negative time-outs mean "no time at all"; a day is more than any caller waits.
    const double seconds = std::isnan(timeout) ? 0.0 : std::clamp(timeout, 0.0, 86400.0);
    request.timeout = std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0)));

    const auto outcome = ChildProcess::run(request);
    if (!outcome || outcome->ending != ChildProcess::Ending::Exited || outcome->exitStatus != 0)
        return std::nullopt;
    return QString::fromUtf8(outcome->output);
}

} // namespace kestrune
