#include "base/delay_timer.h"

#include "base/background_work.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {
using Clock = std::chrono::steady_clock;
}

struct DelayTimer::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::multimap<Clock::time_point, std::function<void()>> tasks;
    bool running = false; // a task is being run
    bool stopped = false; // the process quits: waiting tasks are dropped, new ones refused
};

DelayTimer &DelayTimer::shared()
{
    static DelayTimer *const timer = [] {
        auto *created = new DelayTimer;
        State *state = created->m_state;
        // At quit nobody waits for a delayed task any more, and one that fired later would run while the
        // process tears down.
        static const BackgroundWork::Registration registration = BackgroundWork::shared().add(
            {QStringLiteral("kestrune.delayTimer"),
             [state] {
                 std::multimap<Clock::time_point, std::function<void()>> dropped;
                 {
                     std::lock_guard lock(state->mutex);
                     state->stopped = true;
                     dropped.swap(state->tasks);
                 }
                 state->wake.notify_one();
             },
             [state](BackgroundWork::Clock::time_point deadline) {
                 std::unique_lock lock(state->mutex);
                 return state->idle.wait_until(lock, deadline, [state] { return !state->running; });
             }});
        // First used once the quit had begun: nothing would wait for a task, so it takes none and runs no thread.
        if (!registration.isRegistered()) {
            state->stopped = true;
            return created;
        }
        std::thread([created] { created->run(); }).detach();
        return created;
    }();
    return *timer;
}

DelayTimer::DelayTimer() : m_state(new State)
{
}

void DelayTimer::after(double seconds, std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopped)
            return;
        m_state->tasks.emplace(
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
            std::move(task));
    }
    m_state->wake.notify_one();
}

void DelayTimer::run()
{
    State &state = *m_state;
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.tasks.empty()) {
            state.wake.wait(lock);
            continue;
        }
        const auto first = state.tasks.begin();
        if (const Clock::time_point due = first->first; Clock::now() < due) {
            // A copy: the wait reads its deadline again after waking, when a stop may have dropped the task.
            state.wake.wait_until(lock, due);
            continue;
        }
        auto task = std::move(first->second);
        state.tasks.erase(first);
        state.running = true;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        state.running = false;
        state.idle.notify_all();
    }
}

} // namespace kestrune
