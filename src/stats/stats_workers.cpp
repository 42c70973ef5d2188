#include "stats/stats_workers.h"

#include "base/background_work.h"
#include "base/pool_task.h"

#include <QThread>

#include <algorithm>

namespace kestrune {

StatsWorkers &StatsWorkers::shared()
{
    // Never destroyed: quitting stops it, and nothing may meet a destroyed pool during static destruction.
    static StatsWorkers *const workers = [] {
        auto *made = new StatsWorkers;
        // At quit the tasks not begun are dropped and the running ones (a session each) waited for.
        auto owner = BackgroundWork::ownerOf(made->m_pool, made->m_pool.objectName());
        owner.stop = [made] { made->m_pool.clear(); };
        static const BackgroundWork::Registration registration = BackgroundWork::shared().add(std::move(owner));
        return made;
    }();
    return *workers;
}

StatsWorkers::StatsWorkers()
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kMaxThreads));
    m_pool.setObjectName(QStringLiteral("kestrune.stats"));
}

void StatsWorkers::start(std::function<void()> task)
{
    startTask(m_pool, std::move(task));
}

} // namespace kestrune
