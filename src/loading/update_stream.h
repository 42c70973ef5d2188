#pragma once

#include "loading/data_loader.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune {

// The updates of one load as a queue a consumer drains at its own pace, for code that waits on a load
// (tools, benchmarks, tests) rather than reacting to each update. Copies share one queue.
// Thread: any (internally locked).
class UpdateStream final {
public:
    UpdateStream();

    // The sink to hand to DataLoader::load; it keeps the queue alive.
    [[nodiscard]] DataLoader::Sink sink() const;

    // The next update, waiting for it; none once the load has finished and every update was taken.
    [[nodiscard]] std::optional<DataLoader::Update> next();
    // As next(), giving up after the timeout.
    [[nodiscard]] std::optional<DataLoader::Update> next(std::chrono::milliseconds timeout);
    // The load has finished (updates may still wait in the queue).
    [[nodiscard]] bool isFinished() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<DataLoader::Update> updates;
        bool finished = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace kestrune
