#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace kestrune::testing {

// Runs the event loop for a while, so that inotify reads and coalescing timers fire; at least once, so that a
// thread held up past the while still handles what is waiting.
inline void pumpEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (clock.elapsed() < milliseconds);
}

// Runs the event loop until done() holds or the timeout passes; returns done(). The timeout only ends a wait
// that would never end: a loaded machine may take seconds.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMilliseconds = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace kestrune::testing
