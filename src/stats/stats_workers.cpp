#include "stats/stats_workers.h"

#include "base/pool_task.h"

#include <QThread>

namespace kestrune {

StatsWorkers &StatsWorkers::shared()
{
    // Never destroyed: quitting stops it, and nothing may meet a destroyed pool during static destruction.
    static StatsWorkers *const workers = new StatsWorkers;
    return *workers;
}

StatsWorkers::StatsWorkers()
{
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    m_pool.setObjectName(QStringLiteral("kestrune.stats"));
}

void StatsWorkers::start(std::function<void()> task)
{
    startTask(m_pool, std::move(task));
}

void StatsWorkers::stopAndWait()
{
    m_pool.clear();
    waitForTasks(m_pool);
}

} // namespace kestrune
