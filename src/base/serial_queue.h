#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {

// One worker thread running submitted tasks in FIFO order, named by its label ("kestrune.render").
// Thread: any (internally locked). Destruction drains the tasks already submitted, then joins.
class SerialQueue final {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    [[nodiscard]] const QString &label() const { return m_label; }

    void async(std::function<void()> task);
    // Runs the task on the queue and waits for it. Calling it from the queue's own thread runs it inline
    // instead of dead-locking.
    void sync(const std::function<void()> &task);
    [[nodiscard]] bool isCurrent() const;

    // Waits until no task runs or waits; false when the deadline passed first.
    [[nodiscard]] bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    bool m_running = false; // a task taken from m_tasks has not returned yet
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kestrune
