/*
 * Answers questions about processes by reading their entries under /proc and turning the kernel's
 * bytes into Qt values. Queries about one pid build a path with procPath and read it through
 * readProcFile or readLink, while the scan by name and the listing of open files hold a directory
 * open and resolve entries relative to it. isAlive joins the parts: it probes the pid with a
 * signal, takes the start time from status, which adds the process's clock ticks to bootTime, and
 * compares it with the recorded text as startDate reads it. Nothing is cached, so each status call
 * that can read the process's entry reads /proc/stat again.
 */
#include "platform/process_inspection.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::ProcessInspection {

namespace {

// The kernel keeps this many bytes of a command name (TASK_COMM_LEN less its NUL).
constexpr qsizetype kCommandNameLength = 15;
// Seconds between a recorded start time and the kernel's for both to name one process: the kernel's time is
// cut to whole seconds and the boot time it is counted from moves with clock adjustments.
constexpr double kStartTimeTolerance = 2.0;
// An environment or argument area larger than this is not read (the kernel's own limit is far lower).
constexpr qsizetype kAreaLimit = qsizetype(4) << 20;

// Owns one file descriptor and closes it at the end of the scope, so the readers' early exits need
// no close of their own. A negative number stands for a failed open and is not closed. Copying is
// deleted because two owners would close the same number twice, and the second close could hit a
// file opened since.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    [[nodiscard]] int get() const { return m_descriptor; }
    [[nodiscard]] bool isOpen() const { return m_descriptor >= 0; }

private:
    int m_descriptor;
};

// Opens path relative to folder and retries when a signal interrupts the call; any other failure
// comes back as a negative number with errno set. O_CLOEXEC keeps the descriptor from leaking into
// programs that this process executes.
int openAt(int folder, const char *path, int flags)
{
    for (;;) {
        const int descriptor = ::openat(folder, path, flags | O_CLOEXEC);
        if (descriptor >= 0 || errno != EINTR)
            return descriptor;
    }
}

// Reads a whole /proc file of at most limit bytes into buffer; its length, or -1.
qsizetype readInto(int descriptor, char *buffer, qsizetype limit)
{
    qsizetype total = 0;
    // A read may return fewer bytes than asked for, so the loop runs until end of file or a full
    // buffer. Content beyond limit is cut without notice.
    while (total < limit) {
        const ssize_t count = ::read(descriptor, buffer + total, size_t(limit - total));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (count == 0)
            break;
        total += count;
    }
    return total;
}

QByteArray procPath(qint32 pid, const char *entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// A /proc file read whole, up to limit bytes; none when it cannot be opened or read.
std::optional<QByteArray> readProcFile(const QByteArray &path, qsizetype limit)
{
    const Descriptor file(openAt(AT_FDCWD, path.constData(), O_RDONLY));
    if (!file.isOpen())
        return std::nullopt;
    QByteArray bytes;
    // The buffer grows as the content turns out longer: reads ask for 4096 bytes, then 8192, then
    // 16384, each capped so that the total stays within limit. Only a read of zero bytes or a full
    // limit ends the loop, as a short read does not prove the end.
    qsizetype chunk = 4096;
    for (;;) {
        const qsizetype start = bytes.size();
        bytes.resize(qMin(start + chunk, limit));
        const ssize_t count = ::read(file.get(), bytes.data() + start, size_t(bytes.size() - start));
        if (count < 0) {
            if (errno == EINTR) {
                // Drops the space added for the interrupted read; otherwise the next round would
                // take those unfilled bytes for content.
                bytes.resize(start);
                continue;
            }
            return std::nullopt;
        }
        bytes.resize(start + count);
        if (count == 0 || bytes.size() >= limit)
            return bytes;
        chunk *= 2;
    }
}

std::optional<QString> readLink(const QByteArray &path)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
    // readlink cuts a long target silently and adds no NUL, so a result that fills the buffer may
    // be incomplete and counts as a failure.
    if (length <= 0 || length >= ssize_t(sizeof buffer))
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, length));
}

// Accepts text only when all of it is a positive decimal number that fits: "42" gives 42, while
// "self", "42a", "0" and an overflowing number give none. This is what separates process folders
// from the other entries of /proc.
std::optional<qint32> parsePid(std::string_view text)
{
    qint32 pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid < 1)
        return std::nullopt;
    return pid;
}

// The NUL-terminated strings of an area; a last one without its NUL runs to the end.
QList<QByteArrayView> nulSeparated(QByteArrayView area)
{
    // Empty strings between two NULs are kept, so positions stay true: "a\0\0b\0" gives "a", ""
    // and "b". The final NUL adds no further string. The views point into area, which must outlive
    // them.
    QList<QByteArrayView> strings;
    qsizetype start = 0;
    while (start < area.size()) {
        const qsizetype end = area.indexOf('\0', start);
        const qsizetype stop = end < 0 ? area.size() : end;
        strings.append(area.sliced(start, stop - start));
        start = stop + 1;
    }
    return strings;
}

// Gives the text of valid UTF-8 and an empty string otherwise. As valid input can be empty too, a
// caller that must tell the two apart passes valid.
QString decodeStrict(QByteArrayView bytes, bool *valid = nullptr)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the decoder's result becomes a QString, so hasError means something
    // only after this line.
    QString text = decoder(bytes);
    if (valid)
        *valid = !decoder.hasError();
    return decoder.hasError() ? QString() : text;
}

// The seconds since 1970 at which the system booted, as /proc/stat says; none when it cannot be read.
std::optional<qint64> bootTime()
{
    const auto stat = readProcFile("/proc/stat", qsizetype(1) << 20);
    if (!stat)
        return std::nullopt;
    // The line break in the search ties the key to the start of a line; the first line has none
    // before it and is tested apart. In both cases the first blank after at + 1 is the one that
    // follows "btime".
    const qsizetype at = stat->startsWith("btime ") ? 0 : stat->indexOf("\nbtime ");
    if (at < 0)
        return std::nullopt;
    const qsizetype start = stat->indexOf(' ', at + 1) + 1;
    const qsizetype end = stat->indexOf('\n', start);
    bool ok = false;
    const qint64 seconds = stat->mid(start, end < 0 ? -1 : end - start).toLongLong(&ok);
    return ok ? std::optional(seconds) : std::nullopt;
}

} // namespace

std::vector<Process> userProcesses(std::span<const QString> names)
{
    std::vector<Process> found;
    if (names.empty())
        return found;
    // The kernel's form of each name: its first 15 bytes.
    std::vector<QByteArray> wanted;
    wanted.reserve(names.size());
    for (const QString &name : names)
        wanted.push_back(QFile::encodeName(name));

    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    // The descriptor belongs to proc: it serves the lookups in the loop and ends with closedir, so
    // it must not be closed or used separately.
    const int procFolder = ::dirfd(proc);
    const uid_t user = ::getuid();
    char path[64];
    char comm[64];
    while (const dirent *entry = ::readdir(proc)) {
        const auto pid = parsePid(entry->d_name);
        if (!pid)
            continue;
        std::snprintf(path, sizeof path, "%d/comm", *pid);
        const Descriptor file(openAt(procFolder, path, O_RDONLY));
        if (!file.isOpen())
            continue;
        qsizetype length = readInto(file.get(), comm, sizeof comm);
        if (length <= 0)
            continue;
        if (comm[length - 1] == '\n')
            --length;
        const QByteArrayView command(comm, length);
        const QByteArray *match = nullptr;
        for (const QByteArray &name : wanted) {
            // A name over 15 bytes is compared by its first 15 only: "gnome-terminal-server"
            // matches the command "gnome-terminal-". That is a candidate, which the executable's
            // file name must confirm below.
            if (name.size() <= kCommandNameLength ? command == name
                                                   : command == QByteArrayView(name).first(kCommandNameLength)) {
                match = &name;
                break;
            }
        }
        if (!match)
            continue;
        std::snprintf(path, sizeof path, "%d", *pid);
        struct stat status {};
        // The owner of the process's folder in /proc tells whose process it is. This also drops a
        // process that ended after its name was read.
        if (::fstatat(procFolder, path, &status, 0) != 0 || status.st_uid != user)
            continue;
        if (match->size() > kCommandNameLength) {
            const auto executable = executablePath(*pid);
            if (!executable || QFile::encodeName(*executable).split('/').last() != *match)
                continue;
        }
        found.push_back({*pid, QFile::decodeName(*match)});
    }
    ::closedir(proc);
    return found;
}

QStringList arguments(qint32 pid)
{
    if (pid < 1)
        return {};
    const auto area = readProcFile(procPath(pid, "cmdline"), kAreaLimit);
    if (!area)
        return {};
    const auto strings = nulSeparated(*area);
    QStringList result;
    // Index 0 is the program's own name. An argument that is not valid UTF-8 becomes an empty
    // string instead of being left out, so the later ones keep their positions.
    for (qsizetype i = 1; i < strings.size(); ++i)
        result.append(decodeStrict(strings[i]));
    return result;
}

std::optional<QString> workingDirectory(qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    return readLink(procPath(pid, "cwd"));
}

QStringList openFiles(qint32 pid)
{
    QStringList files;
    if (pid < 1)
        return files;
    const QByteArray folderPath = procPath(pid, "fd");
    DIR *folder = ::opendir(folderPath.constData());
    if (!folder)
        return files;
    // The numbers are gathered first and sorted as integers, so 9 comes before 10. The folder
    // stays open until the links are read, since readlinkat resolves each name against its
    // descriptor.
    std::vector<int> descriptors;
    while (const dirent *entry = ::readdir(folder)) {
        int descriptor = -1;
        const std::string_view name(entry->d_name);
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (error == std::errc() && end == name.data() + name.size() && descriptor >= 0)
            descriptors.push_back(descriptor);
    }
    const int folderDescriptor = ::dirfd(folder);
    std::sort(descriptors.begin(), descriptors.end());
    char target[PATH_MAX];
    char name[16];
    for (const int descriptor : descriptors) {
        std::snprintf(name, sizeof name, "%d", descriptor);
        const ssize_t length = ::readlinkat(folderDescriptor, name, target, sizeof target);
        // Sockets, pipes and anonymous objects read "socket:[…]", "pipe:[…]", "anon_inode:…": no path.
        if (length <= 0 || length >= ssize_t(sizeof target) || target[0] != '/')
            continue;
        files.append(QFile::decodeName(QByteArray(target, length)));
    }
    ::closedir(folder);
    return files;
}

std::optional<QString> executablePath(qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    return readLink(procPath(pid, "exe"));
}

QHash<QString, QString> environment(qint32 pid)
{
    QHash<QString, QString> variables;
    if (pid < 1)
        return variables;
    const auto area = readProcFile(procPath(pid, "environ"), kAreaLimit);
    if (!area)
        return variables;
    for (const QByteArrayView string : nulSeparated(*area)) {
        // The first empty string ends the list: whatever the area holds after it is ignored.
        if (string.isEmpty())
            break;
        const qsizetype equals = string.indexOf('=');
        if (equals < 0)
            continue;
        bool valid = false;
        const QString text = decodeStrict(string, &valid);
        if (!valid)
            continue;
        // Only the first "=" separates, so "A=b=c" gives the name "A" and the value "b=c". The
        // check on the bytes above guarantees that one is found here.
        const qsizetype split = text.indexOf(u'=');
        variables.insert(text.first(split), text.sliced(split + 1));
    }
    return variables;
}

std::optional<Status> status(qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    const auto stat = readProcFile(procPath(pid, "stat"), 4096);
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may hold anything, ")" and blanks included: the fields follow the last ")".
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Trimming removes the blank after ")", which would otherwise yield an empty first field and
    // shift every index by one. Field n of the file is then at index n - 3.
    const auto fields = stat->sliced(close + 1).trimmed().split(' ');
    // Counted from the state (field 3 of proc(5)): the parent is field 4, the start time field 22.
    constexpr qsizetype kParent = 1;
    constexpr qsizetype kStartTicks = 19;
    if (fields.size() <= kStartTicks)
        return std::nullopt;
    bool parentOk = false;
    bool ticksOk = false;
    const qint32 parent = fields[kParent].toInt(&parentOk);
    const quint64 ticks = fields[kStartTicks].toULongLong(&ticksOk);
    const auto boot = bootTime();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!parentOk || !ticksOk || !boot || ticksPerSecond <= 0)
        return std::nullopt;
    // Whole division drops the fraction of a second: at 100 ticks per second, 12345 ticks are 123
    // seconds after boot.
    return Status{parent, *boot + qint64(ticks / quint64(ticksPerSecond))};
}

bool isAlive(qint32 pid, const std::optional<QString> &procStart)
{
    // kill gives 0 and negative numbers a meaning of their own, process groups or all processes,
    // so they must not reach it.
    if (pid < 1)
        return false;
    // Signal 0 sends nothing and only checks that the process exists. EPERM means that it does,
    // but belongs to someone else.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    if (!procStart)
        return true;
    // The text names no zone, so it is read both ways and a match with either is enough. With
    // local time two hours ahead of UTC, the two readings lie two hours apart. When the text or
    // the kernel's start time cannot be read, the existence of the pid alone decides.
    std::vector<Date> recorded;
    for (const QTimeZone &zone : {QTimeZone::utc(), QTimeZone::systemTimeZone()}) {
        if (const auto date = startDate(*procStart, zone))
            recorded.push_back(*date);
    }
    if (recorded.empty())
        return true;
    const auto kernel = status(pid);
    if (!kernel)
        return true;
    const Date started(double(kernel->startTime));
    return std::any_of(recorded.begin(), recorded.end(), [&](Date date) {
        return std::abs(date.secondsSince(started)) <= kStartTimeTolerance;
    });
}

std::optional<Date> startDate(QStringView text, const QTimeZone &zone)
{
    // "Mon Jan  5 …": a one-digit day may stand after two blanks.
    const QString normalized = text.toString().split(u' ', Qt::SkipEmptyParts).join(u' ');
    // Day and month names are read in English whatever the user's language, as the listing writes them.
    const QDateTime local = QDateTime::fromString(normalized, QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    if (!local.isValid())
        return std::nullopt;
    // The parse supplies only the date and the clock reading; zone decides which instant they
    // name.
    const QDateTime inZone(local.date(), local.time(), zone);
    if (!inZone.isValid())
        return std::nullopt;
    return Date::fromDateTime(inZone);
}

} // namespace kestrune::ProcessInspection
