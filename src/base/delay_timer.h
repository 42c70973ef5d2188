#pragma once

#include <functional>

namespace kestrune {

// Runs each task once its delay has passed, on one thread for the whole process, in the order the delays
// end. For rare, coarse waits (a save 30 s later, a retry after a back-off); the task runs on the timer's
// thread, so it only hands work on. Thread: any (internally locked). Never destroyed: a task may still be
// waiting while the process exits.
class DelayTimer final {
public:
    [[nodiscard]] static DelayTimer &shared();

    void after(double seconds, std::function<void()> task);

private:
    DelayTimer();
    [[noreturn]] void run();

    struct State;
    State *m_state;
};

} // namespace kestrune
