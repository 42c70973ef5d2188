#pragma once

#include "base/pool_task.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace kestrune::testing {

// Qt's global thread pool as a machine of one core has it, for the life of the value: one thread, whose tasks
// include the parts of a large fill the raster engine hands out while the main thread waits for them.
class OneCoreGlobalPool {
public:
    OneCoreGlobalPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~OneCoreGlobalPool() { QThreadPool::globalInstance()->setMaxThreadCount(m_threads); }
    OneCoreGlobalPool(const OneCoreGlobalPool &) = delete;
    OneCoreGlobalPool &operator=(const OneCoreGlobalPool &) = delete;

    // Whether a task handed to the pool as the raster engine hands it a fill's part, at that priority, gets to run;
    // the timeout only ends a wait that would never end.
    [[nodiscard]] bool runsAFill() const
    {
        const auto ran = std::make_shared<QSemaphore>();
        startTask(*QThreadPool::globalInstance(), [ran] { ran->release(); }, 1);
        return ran->tryAcquire(1, 60000);
    }

private:
    int m_threads;
};

} // namespace kestrune::testing
