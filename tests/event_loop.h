#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace kestrune::testing {

// Runs the event loop for a while, so that inotify reads and coalescing timers fire.
inline void pumpEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until done() holds or the timeout passes; returns done().
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMilliseconds = 3000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace kestrune::testing
