#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace kestrune {

// One kernel inotify instance, read on the event loop of the thread that made it. The owners add the
// watches and interpret the events. After each read the queue rests for kReadPause, so that agents appending
// to many files wake the thread a few times a second, not once per line. Thread: the creating thread only.
class InotifyInstance final {
public:
    static constexpr std::chrono::milliseconds kReadPause{100};

    struct Event {
        int watch;           // -1 for events of the queue itself (overflow)
        quint32 mask;        // IN_* bits of <sys/inotify.h>
        QByteArrayView name; // the entry inside the watched folder, empty for the folder itself; valid
                             // during the handler only
    };
    using Handler = std::function<void(const Event &event)>;

    // handler runs once per event; batchEnd, if set, once after each read of the queue. Neither may
    // destroy the instance: owners that rebuild themselves on an event queue the rebuild.
    explicit InotifyInstance(Handler handler, std::function<void()> batchEnd = {});
    ~InotifyInstance();
    InotifyInstance(const InotifyInstance &) = delete;
    InotifyInstance &operator=(const InotifyInstance &) = delete;

    // Zero when the instance runs, else the errno of its creation (EMFILE: the user's instance limit).
    [[nodiscard]] int error() const { return m_error; }

    // The watch descriptor (the same one for a folder already watched), or minus the errno (ENOSPC: the
    // user's watch limit).
    int addWatch(const QByteArray &path, quint32 mask);
    void removeWatch(int watch);

private:
    void readEvents();

    int m_fd = -1;
    int m_error = 0;
    QSocketNotifier *m_notifier = nullptr;
    Handler m_handler;
    std::function<void()> m_batchEnd;
};

} // namespace kestrune
