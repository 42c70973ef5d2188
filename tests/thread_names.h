#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kestrune::testing {

// The names of the test process's threads now, as the kernel has them (at most 15 bytes: the end of a
// queue's label).
inline QStringList threadNames()
{
    QStringList names;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll().trimmed()));
    }
    return names;
}

} // namespace kestrune::testing
