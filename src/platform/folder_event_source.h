#pragma once

#include "platform/inotify_instance.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kestrune {

// Stand-in for per-folder vnode event sources: tells at once, without coalescing, when an entry of a
// watched folder is created, deleted or renamed, or when the folder itself goes. Not recursive.
// Thread: the creating thread only; the handler runs on its event loop and must not destroy the source.
class FolderEventSource final {
public:
    explicit FolderEventSource(std::function<void(const QString &folder)> onChange);
    ~FolderEventSource();
    FolderEventSource(const FolderEventSource &) = delete;
    FolderEventSource &operator=(const FolderEventSource &) = delete;

    // Zero when the folder is watched (or already was), else the errno.
    int watch(const QString &folder);
    void unwatch(const QString &folder);
    [[nodiscard]] QStringList folders() const { return m_watchByFolder.keys(); }
    [[nodiscard]] bool contains(const QString &folder) const { return m_watchByFolder.contains(folder); }

private:
    std::function<void(const QString &folder)> m_onChange;
    std::unique_ptr<InotifyInstance> m_inotify;
    QHash<QString, int> m_watchByFolder;
    QHash<int, QString> m_folderByWatch;
};

} // namespace kestrune
