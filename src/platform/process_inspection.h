#pragma once

#include "base/date.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

class QTimeZone;

namespace kestrune {

// Facts about other processes of the same user, read from /proc: which processes run a program, their
// arguments, working folders, open files, start times and environments, and whether a recorded process is
// still the same one. Every answer is a snapshot (a process may end between two calls); failures give empty
// or absent results, never errors. Thread: any.
namespace ProcessInspection {

struct Process {
    qint32 pid = 0;
    QString name; // the kernel's command name: the executable's file name, cut to 15 bytes
    bool operator==(const Process &) const = default;
};

// The processes of the current user whose name is one of names, by process id. The kernel keeps only the
// first 15 bytes of a name, so a longer name matches only when the executable's own file name is that name.
[[nodiscard]] std::vector<Process> userProcesses(std::span<const QString> names);

// The arguments after the program's name; empty when they cannot be read.
[[nodiscard]] QStringList arguments(qint32 pid);
// The process's current folder; none when it cannot be read.
[[nodiscard]] std::optional<QString> workingDirectory(qint32 pid);
// The paths of the files and folders the process holds open, in descriptor order (sockets, pipes and
// other objects without a path are left out); empty when they cannot be read.
[[nodiscard]] QStringList openFiles(qint32 pid);
// The path of the process's executable file; none when it cannot be read.
[[nodiscard]] std::optional<QString> executablePath(qint32 pid);
// The variables of the process's environment (a later one of the same name wins); empty when it cannot be
// read, as for another user's process.
[[nodiscard]] QHash<QString, QString> environment(qint32 pid);

// What the kernel says of a process in /proc/PID/stat.
struct Status {
    qint32 parentPid = 0;
    // When the process started, in whole seconds since 1970.
    qint64 startTime = 0;
};
[[nodiscard]] std::optional<Status> status(qint32 pid);

// Whether pid is a running process (one of another user counts) and, when procStart is given and can be
// read, the same process that started then: its start time lies within 2 s of the text read as UTC or as
// local time.
[[nodiscard]] bool isAlive(qint32 pid, const std::optional<QString> &procStart);
// A start time as the long process listing writes it ("Mon Jan  5 09:03:07 2026"), read in zone.
[[nodiscard]] std::optional<Date> startDate(QStringView text, const QTimeZone &zone);

} // namespace ProcessInspection
} // namespace kestrune
