#include "base/delay_timer.h"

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
    std::multimap<Clock::time_point, std::function<void()>> tasks;
};

DelayTimer &DelayTimer::shared()
{
    static DelayTimer *const timer = new DelayTimer;
    return *timer;
}

DelayTimer::DelayTimer() : m_state(new State)
{
    std::thread([this] { run(); }).detach();
}

void DelayTimer::after(double seconds, std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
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
        if (Clock::now() < first->first) {
            state.wake.wait_until(lock, first->first);
            continue;
        }
        auto task = std::move(first->second);
        state.tasks.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace kestrune
