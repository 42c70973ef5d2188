#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {

// Runs one task over and over on a thread of its own, named by its label: at once when started, then one
// interval after the start of the previous run. fireNow() brings the next run forward to now (after the run
// in progress, if any), but never closer than minimumGap to the start of the previous run, so that a burst
// of calls makes one run; the rhythm restarts from that run. Runs never overlap. Thread: any.
class RepeatingTask final {
public:
    RepeatingTask(QString label, std::chrono::milliseconds interval, std::function<void()> task,
                  std::chrono::milliseconds minimumGap = std::chrono::milliseconds(0));
    // Stops and waits.
    ~RepeatingTask();
    RepeatingTask(const RepeatingTask &) = delete;
    RepeatingTask &operator=(const RepeatingTask &) = delete;

    // Starts the thread; a second call, or one after stop(), does nothing.
    void start();
    void fireNow();
    // Lets the run in progress finish, ends the thread and waits for it. No run starts afterwards.
    void stop();
    [[nodiscard]] bool isStarted() const;

private:
    void run();

    QString m_label;
    std::chrono::milliseconds m_interval;
    std::chrono::milliseconds m_minimumGap;
    std::function<void()> m_task;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_stopping = false;
    bool m_fireNow = false;
    std::thread m_thread;
};

} // namespace kestrune
