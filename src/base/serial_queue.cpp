#include "base/serial_queue.h"

#include "base/background_work.h"

#include <pthread.h>

#include <future>

namespace kestrune {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    // Counted once the task can be seen waiting, so that a quit that saw the count stand still saw the task.
    BackgroundWork::countHandOff();
}

void SerialQueue::sync(const std::function<void()> &task)
{
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

bool SerialQueue::waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    if (isCurrent())
        return false; // the caller is the task that keeps the queue busy
    std::unique_lock lock(m_mutex);
    return m_idle.wait_until(lock, deadline, [this] { return !m_running && m_tasks.empty(); });
}

void SerialQueue::run()
{
    // Linux limits thread names to 15 bytes; the label's tail is the informative part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_running = false;
            if (m_tasks.empty())
                m_idle.notify_all();
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_running = true;
        }
        task();
        // The task's captures go before the queue counts as idle: they may reach what the waiter destroys next.
        task = nullptr;
    }
}

} // namespace kestrune
