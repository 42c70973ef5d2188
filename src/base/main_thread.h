#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace kestrune {

// Queues a function to run on the main thread's event loop (the application object's thread).
// Without an application object the function is dropped: nothing would ever run it.
void runOnMainThread(std::function<void()> function);

// As runOnMainThread, but the function is dropped when the guard object is gone by then.
void runOnMainThread(QObject *guard, std::function<void()> function);

[[nodiscard]] bool isMainThread();

} // namespace kestrune
