#include "base/large_load.h"

#include "base/background_work.h"
#include "base/main_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrune::LargeLoad {
namespace {

constexpr std::chrono::milliseconds kQuitCheckInterval{100};

struct Slots {
    std::mutex mutex;
    std::condition_variable freed;
    int held = 0;
};

Slots &sharedSlots()
{
    static Slots shared;
    return shared;
}

struct ThreadLoad {
    int depth = 0;
    bool holding = false;
};

ThreadLoad &threadLoad()
{
    thread_local ThreadLoad load;
    return load;
}

} // namespace

Scope::Scope()
{
    ++threadLoad().depth;
}

Scope::~Scope()
{
    auto &load = threadLoad();
    if (--load.depth > 0 || !load.holding)
        return;
    load.holding = false;
    auto &shared = sharedSlots();
    {
        std::lock_guard lock(shared.mutex);
        --shared.held;
    }
    shared.freed.notify_one();
}

void willHold(qint64 bytes)
{
    auto &load = threadLoad();
    // The main thread never waits for a worker's load to end.
    if (bytes < kThreshold || load.depth == 0 || load.holding || isMainThread())
        return;
    auto &shared = sharedSlots();
    std::unique_lock lock(shared.mutex);
    while (shared.held >= kSlots) {
        // At quit a waiting load goes on without the slot: each ends soon after its document, where taking the
        // slot in turn would hold the quit up for all of them.
        if (quitRequested())
            return;
        shared.freed.wait_for(lock, kQuitCheckInterval);
    }
    ++shared.held;
    load.holding = true;
}

int slotsHeld()
{
    auto &shared = sharedSlots();
    std::lock_guard lock(shared.mutex);
    return shared.held;
}

} // namespace kestrune::LargeLoad
