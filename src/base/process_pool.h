#pragma once

#include <QString>
#include <QThread>

class QThreadPool;

namespace kestrune {

// A thread pool of the whole process, named, of at most maxThreadCount threads: made by the first call of its
// getter (a function-local static holding what this returns) and never destroyed, since a destructor at exit
// would wait for its tasks without a bound, after what they use is gone. Quitting waits for its tasks instead:
// the pool is registered with BackgroundWork::shared() under its name, which is logged when they do not end in
// time. One made once the quit has begun is refused there, and must take no task. Thread: any.
[[nodiscard]] QThreadPool &makeProcessPool(const QString &name, int maxThreadCount,
                                           QThread::Priority priority = QThread::InheritPriority);

// The same, registered with nothing: for the blocking pool, which BackgroundWork::shared() registers itself from its
// start (through makeProcessPool() its making would ask for BackgroundWork::shared() while that is being made).
[[nodiscard]] QThreadPool &makeUnregisteredProcessPool(const QString &name, int maxThreadCount);

} // namespace kestrune
