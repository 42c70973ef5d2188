/*
 * Keeps a single inotify watch per folder path and turns each event on it into a handler call that
 * carries just the folder's path. Two hashes mirror each other: watch() and unwatch() look up by
 * path, the event callback by watch number, so entries must be added to and removed from both
 * together.
 */
#include "platform/folder_event_source.h"

#include <QFile>

#include <sys/inotify.h>

namespace kestrune {

namespace {

constexpr quint32 kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderEventSource::FolderEventSource(std::function<void(const QString &folder)> onChange)
    : m_onChange(std::move(onChange))
{
    m_inotify = std::make_unique<InotifyInstance>([this](const InotifyInstance::Event &event) {
        const auto found = m_folderByWatch.constFind(event.watch);
        if (found == m_folderByWatch.cend())
            return;
        const QString folder = found.value();
        // IN_IGNORED is the last event of a watch; dropping both entries lets a later watch() of
        // the same path add a new one.
        if (event.mask & IN_IGNORED) {
            m_folderByWatch.remove(event.watch);
            m_watchByFolder.remove(folder);
        }
        if (m_onChange)
            m_onChange(folder);
    });
}

FolderEventSource::~FolderEventSource() = default;

int FolderEventSource::watch(const QString &folder)
{
    if (m_watchByFolder.contains(folder))
        return 0;
    const int watch = m_inotify->addWatch(QFile::encodeName(folder), kFolderMask);
    if (watch < 0)
        return -watch;
    m_watchByFolder.insert(folder, watch);
    m_folderByWatch.insert(watch, folder);
    return 0;
}

void FolderEventSource::unwatch(const QString &folder)
{
    const auto found = m_watchByFolder.constFind(folder);
    if (found == m_watchByFolder.cend())
        return;
    // Events that arrive for this watch afterwards find no entry in m_folderByWatch and never
    // reach the handler.
    m_inotify->removeWatch(found.value());
    m_folderByWatch.remove(found.value());
    m_watchByFolder.erase(found);
}

} // namespace kestrune
