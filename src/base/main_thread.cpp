#include "base/main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kestrune {

namespace {

// One function on its way to the main thread. The event is whole before it is posted: under ThreadSanitizer,
// which cannot see the lock Qt posts under, a release on its address then orders everything the caller did
// before the function runs, or before the event is dropped undelivered.
class MainThreadCall final : public QEvent {
public:
    explicit MainThreadCall(std::function<void()> function) : QEvent(type()), m_function(std::move(function)) {}
    ~MainThreadCall() override { received(); }
    MainThreadCall(const MainThreadCall &) = delete;
    MainThreadCall &operator=(const MainThreadCall &) = delete;

    [[nodiscard]] static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    void announce()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }

    void run()
    {
        received();
        m_function();
    }

private:
    void received()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    std::function<void()> m_function;
};

// Runs the calls posted to it. It belongs to the main thread and lives as long as the process.
class MainThreadReceiver final : public QObject {
public:
    bool event(QEvent *event) override
    {
        if (event->type() != MainThreadCall::type())
            return QObject::event(event);
        static_cast<MainThreadCall *>(event)->run();
        return true;
    }
};

QObject &receiverOn(QThread *mainThread)
{
    static QObject *const receiver = [mainThread] {
        auto *made = new MainThreadReceiver;
        made->moveToThread(mainThread);
        return made;
    }();
    return *receiver;
}

} // namespace

void runOnMainThread(std::function<void()> function)
{
    auto *application = QCoreApplication::instance();
    if (!application)
        return;
    auto *call = new MainThreadCall(std::move(function));
    call->announce();
    QCoreApplication::postEvent(&receiverOn(application->thread()), call);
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
