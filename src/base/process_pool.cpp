#include "base/process_pool.h"

#include "base/background_work.h"

#include <QThreadPool>

namespace kestrune {

namespace {

// Kept together and never destroyed: the registration lasts as long as the pool, the process.
struct ProcessPool {
    QThreadPool pool;
    BackgroundWork::Registration registration;
};

ProcessPool &makePool(const QString &name, int maxThreadCount)
{
    auto *made = new ProcessPool;
    made->pool.setObjectName(name);
    made->pool.setMaxThreadCount(maxThreadCount);
    return *made;
}

} // namespace

QThreadPool &makeProcessPool(const QString &name, int maxThreadCount, QThread::Priority priority)
{
    ProcessPool &made = makePool(name, maxThreadCount);
    made.pool.setThreadPriority(priority);
    made.registration = BackgroundWork::shared().add(BackgroundWork::ownerOf(made.pool, name));
    return made.pool;
}

QThreadPool &makeUnregisteredProcessPool(const QString &name, int maxThreadCount)
{
    return makePool(name, maxThreadCount).pool;
}

} // namespace kestrune
