#pragma once

#include <mutex>
#include <utility>

namespace kestrune {

// Mutable data shared between threads, reachable only while its lock is held.
// Never call out (file reads, callbacks) from inside withLock.
template<typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    template<typename F>
    decltype(auto) withLock(F &&function)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(function)(m_value);
    }

    template<typename F>
    decltype(auto) withLock(F &&function) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(function)(std::as_const(m_value));
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

} // namespace kestrune
