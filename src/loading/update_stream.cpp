/*
 * Turns a load's callbacks into a blocking queue: the sink appends updates or sets the finished
 * flag under the mutex and wakes the waiters, and both next overloads take from the front. The
 * callbacks hold the shared state, not the stream, so they still work after the UpdateStream is
 * gone.
 */
#include "loading/update_stream.h"

namespace kestrune {

UpdateStream::UpdateStream()
    : m_state(std::make_shared<State>())
{
}

DataLoader::Sink UpdateStream::sink() const
{
    return DataLoader::Sink{
        [state = m_state](DataLoader::Update update) {
            {
                std::lock_guard lock(state->mutex);
                state->updates.push_back(std::move(update));
            }
            state->wake.notify_all();
        },
        [state = m_state](int) {
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->wake.notify_all();
        },
    };
}

std::optional<DataLoader::Update> UpdateStream::next()
{
    std::unique_lock lock(m_state->mutex);
    // Tested before sleeping too, so an update pushed before the call is not missed; after the
    // finish, queued updates still come out first.
    m_state->wake.wait(lock, [&] { return !m_state->updates.empty() || m_state->finished; });
    if (m_state->updates.empty())
        return std::nullopt;
    auto update = std::move(m_state->updates.front());
    m_state->updates.pop_front();
    return update;
}

std::optional<DataLoader::Update> UpdateStream::next(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    m_state->wake.wait_for(lock, timeout, [&] { return !m_state->updates.empty() || m_state->finished; });
    // Empty here means a timeout or the end of the load; the result alone does not tell which.
    if (m_state->updates.empty())
        return std::nullopt;
    auto update = std::move(m_state->updates.front());
    m_state->updates.pop_front();
    return update;
}

bool UpdateStream::isFinished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

} // namespace kestrune
