#include "base/background_work.h"

#include "base/blocking_pool.h"
#include "base/pool_task.h"
#include "base/serial_queue.h"

#include <QThreadPool>

#include <algorithm>
#include <thread>

namespace kestrune {

BackgroundWork::Registration::Registration(Registration &&other) noexcept
    : m_work(std::exchange(other.m_work, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

BackgroundWork::Registration &BackgroundWork::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        reset();
        m_work = std::exchange(other.m_work, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

BackgroundWork::Registration::~Registration()
{
    reset();
}

void BackgroundWork::Registration::reset()
{
    if (m_work)
        m_work->remove(m_id);
    m_work = nullptr;
}

BackgroundWork &BackgroundWork::shared()
{
    static BackgroundWork *const work = [] {
        auto *created = new BackgroundWork;
        // The render warm-up runs on Qt's global pool, whose tasks QCoreApplication's destructor would wait for
        // without a bound; transcript loads, git runs and link lookups on the blocking pool.
        static const Registration globalPool =
            created->add(ownerOf(*QThreadPool::globalInstance(), QStringLiteral("the global thread pool")));
        static const Registration blocking = created->add(ownerOf(blockingPool(), blockingPool().objectName()));
        return created;
    }();
    return *work;
}

BackgroundWork::Registration BackgroundWork::add(Owner owner)
{
    std::lock_guard lock(m_mutex);
    // stopAll() sets the request under this lock: an owner is either among those it waits for, or refused.
    if (m_stopping.load())
        return {};
    const quint64 id = m_nextId++;
    m_owners.push_back({id, std::make_shared<const Owner>(std::move(owner))});
    return Registration(this, id);
}

void BackgroundWork::remove(quint64 id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_owners, [id](const Entry &entry) { return entry.id == id; });
}

BackgroundWork::Owner BackgroundWork::ownerOf(SerialQueue &queue, std::function<void()> lastTask)
{
    const auto idle = [&queue](Clock::time_point deadline) { return queue.waitUntilIdle(deadline); };
    if (!lastTask)
        return {queue.label(), {}, idle};
    // Handed over with the stop, behind the tasks waiting then, which end at once now; the wait covers it, also
    // when others used up the deadline first.
    return {queue.label(), [&queue, lastTask = std::move(lastTask)] { queue.async(lastTask); }, idle};
}

BackgroundWork::Owner BackgroundWork::ownerOf(QThreadPool &pool, QString name)
{
    return {std::move(name), {}, [&pool](Clock::time_point deadline) { return waitForTasks(pool, deadline); }};
}

std::vector<std::shared_ptr<const BackgroundWork::Owner>> BackgroundWork::owners()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<const Owner>> owners;
    owners.reserve(m_owners.size());
    for (const Entry &entry : m_owners)
        owners.push_back(entry.owner);
    return owners;
}

QStringList BackgroundWork::stopAll(std::chrono::milliseconds timeout)
{
    const auto requested = Clock::now();
    const auto deadline = requested + timeout;
    {
        std::lock_guard lock(m_mutex);
        m_stopping.store(true);
    }
    // Called without the lock: an owner's hook may start or end work that registers or unregisters.
    for (const auto &owner : owners()) {
        if (owner->stop)
            owner->stop();
    }
    // A task still running may hand work to an owner already waited for (a build reports to its queue), so
    // the waits go round again until one round saw no hand-off at all: then every owner was idle at once.
    // The list is taken afresh each round, without the owners that went meanwhile.
    bool overtime = false;
    for (;;) {
        const quint64 handOffs = s_handOffs.load();
        QStringList busy;
        for (const auto &owner : owners()) {
            if (!owner->waitUntil)
                continue;
            const bool idle = owner->waitUntil(deadline);
            if (!idle)
                busy.append(owner->name);
            noteWait(owner->name, idle ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::now() - requested))
                                       : std::nullopt);
        }
        if (!busy.isEmpty() || s_handOffs.load() == handOffs)
            return busy;
        // Every owner was idle, yet work was handed on during the round: once the deadline has passed, one more
        // round, whose waits return at once, tells whether it has settled.
        if (Clock::now() >= deadline && std::exchange(overtime, true))
            return {QStringLiteral("work handed on between owners")};
        // Work handed to threads nobody registered settles on its own; no need to spin meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BackgroundWork::noteWait(const QString &name, std::optional<std::chrono::milliseconds> idleAfter)
{
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_stopWaits.begin(), m_stopWaits.end(),
                                    [&name](const Waited &waited) { return waited.name == name; });
    if (found == m_stopWaits.end())
        m_stopWaits.push_back({name, idleAfter});
    else
        found->idleAfter = idleAfter;
}

std::vector<BackgroundWork::Waited> BackgroundWork::stopWaits()
{
    std::lock_guard lock(m_mutex);
    return m_stopWaits;
}

bool quitRequested()
{
    return BackgroundWork::shared().isStopping();
}

} // namespace kestrune
