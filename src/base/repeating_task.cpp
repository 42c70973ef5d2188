#include "base/repeating_task.h"

#include <algorithm>

#include <pthread.h>

namespace kestrune {

RepeatingTask::RepeatingTask(QString label, std::chrono::milliseconds interval, std::function<void()> task,
                             std::chrono::milliseconds minimumGap)
    : m_label(std::move(label)), m_interval(interval), m_minimumGap(minimumGap), m_task(std::move(task))
{
}

RepeatingTask::~RepeatingTask()
{
    stop();
}

void RepeatingTask::start()
{
    std::lock_guard lock(m_mutex);
    if (m_started || m_stopping)
        return;
    m_started = true;
    m_thread = std::thread([this] { run(); });
}

void RepeatingTask::fireNow()
{
    {
        std::lock_guard lock(m_mutex);
        m_fireNow = true;
    }
    m_wake.notify_one();
}

void RepeatingTask::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool RepeatingTask::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

void RepeatingTask::run()
{
    // Linux limits thread names to 15 bytes; the label's tail is the informative part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    auto earliest = next; // the soonest a fireNow() may bring the next run
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stopping)
                    return;
                if (m_fireNow) {
                    m_fireNow = false;
                    next = std::min(next, earliest);
                }
                // A run that took longer than the interval is followed at once, not by a burst of catch-ups.
                if (Clock::now() >= next)
                    break;
                m_wake.wait_until(lock, next, [this] { return m_stopping || m_fireNow; });
            }
            const auto started = Clock::now();
            next = started + m_interval;
            earliest = started + m_minimumGap;
        }
        m_task();
    }
}

} // namespace kestrune
