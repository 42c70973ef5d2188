#include "base/main_thread.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kestrune {

void runOnMainThread(std::function<void()> function)
{
    auto *application = QCoreApplication::instance();
    if (!application)
        return;
#if defined(__SANITIZE_THREAD__)
    // Qt is not built with ThreadSanitizer and posts events under locks of its own: the hand-off is announced
    // to it, so that what the caller did before is ordered before the function (as in pool_task.h). The
    // function's own heap address is the hand-off's key.
    auto announced = std::make_shared<std::function<void()>>(std::move(function));
    __tsan_release(announced.get());
    QMetaObject::invokeMethod(
        application,
        [announced = std::move(announced)] {
            __tsan_acquire(announced.get());
            (*announced)();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
#endif
}

void runOnMainThread(QObject *guard, std::function<void()> function)
{
    runOnMainThread([guard = QPointer<QObject>(guard), function = std::move(function)] {
        if (guard)
            function();
    });
}

bool isMainThread()
{
    auto *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace kestrune
