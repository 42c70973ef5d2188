#include "platform/inotify_instance.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace kestrune {

InotifyInstance::InotifyInstance(Handler handler, std::function<void()> batchEnd)
    : m_handler(std::move(handler)), m_batchEnd(std::move(batchEnd))
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
}

InotifyInstance::~InotifyInstance()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

int InotifyInstance::addWatch(const QByteArray &path, quint32 mask)
{
    if (m_fd < 0)
        return -m_error;
    const int watch = inotify_add_watch(m_fd, path.constData(), mask);
    return watch >= 0 ? watch : -errno;
}

void InotifyInstance::removeWatch(int watch)
{
    if (m_fd >= 0)
        inotify_rm_watch(m_fd, watch);
}

void InotifyInstance::readEvents()
{
    // Big enough for a few hundred events per read; the kernel never splits an event across reads.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            inotify_event header;
            std::memcpy(&header, buffer + offset, sizeof header);
            const char *name = buffer + offset + sizeof(inotify_event);
            // The name is NUL-padded to the record's length.
            const QByteArrayView nameView = header.len ? QByteArrayView(name, qsizetype(strnlen(name, header.len)))
                                                       : QByteArrayView();
            m_handler(Event{header.wd, header.mask, nameView});
            offset += ssize_t(sizeof(inotify_event) + header.len);
        }
    }
    if (m_batchEnd)
        m_batchEnd();
    // The kernel keeps queueing meanwhile; a queue that overflows says so, and the owner scans again.
    m_notifier->setEnabled(false);
    QTimer::singleShot(kReadPause, m_notifier, [notifier = m_notifier] { notifier->setEnabled(true); });
}

} // namespace kestrune
