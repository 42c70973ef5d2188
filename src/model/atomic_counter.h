#pragma once

#include <QtGlobal>

#include <mutex>

namespace kestrune {

// The generation of an owner's newest request. Background work remembers the value it started with;
// its result is used only if the value is still the same. Thread: any (internally locked).
class AtomicCounter final {
public:
    void bump()
    {
        std::lock_guard lock(m_lock);
        ++m_current;
    }

    [[nodiscard]] qint64 value() const
    {
        std::lock_guard lock(m_lock);
        return m_current;
    }

    // Whether a result started at `generation` is still the newest.
    [[nodiscard]] bool isCurrent(qint64 generation) const { return value() == generation; }

private:
    mutable std::mutex m_lock;
    qint64 m_current = 0;
};

} // namespace kestrune
