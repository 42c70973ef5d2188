#pragma once

#include "base/background_work.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kestrune {

// Hands tasks to a Qt pool and waits for them. Qt is not built with ThreadSanitizer and its pool locks with
// futexes of its own, so under that sanitizer the hand-off is announced to it: what the caller did before
// startTask() is ordered before the task, and every task before waitForTasks() returns. Other builds call
// the pool directly. Thread: any.

#if defined(__SANITIZE_THREAD__)
namespace detail {
// Stays at one address inside the pool's copy of the task: the task's own address is the hand-off's key.
struct AnnouncedTask {
    std::function<void()> task;
    QThreadPool *pool;

    void operator()()
    {
        __tsan_acquire(this);
        task();
        __tsan_release(pool);
    }
};
} // namespace detail
#endif

// Tasks of a higher priority start before those of a lower one that wait with them.
inline void startTask(QThreadPool &pool, std::function<void()> task, int priority = 0)
{
#if defined(__SANITIZE_THREAD__)
    std::function<void()> announced = detail::AnnouncedTask{std::move(task), &pool};
    __tsan_release(announced.target<detail::AnnouncedTask>());
    pool.start(std::move(announced), priority);
#else
    pool.start(std::move(task), priority);
#endif
    // After the task is in the pool, for the reason SerialQueue::async gives.
    BackgroundWork::countHandOff();
}

inline void waitForTasks(QThreadPool &pool)
{
    pool.waitForDone();
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&pool);
#endif
}

// As above, giving up at the deadline: true when every task has returned.
inline bool waitForTasks(QThreadPool &pool, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!pool.waitForDone(int(std::clamp<qint64>(left.count(), 0, INT_MAX))))
        return false;
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&pool);
#endif
    return true;
}

} // namespace kestrune
