#include "base/main_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace kestrune {

void runOnMainThread(std::function<void()> function)
{
    auto *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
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
