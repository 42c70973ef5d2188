#pragma once

// SQLite's default file layer wrapped for tests of reading other programs' databases: the read-only layer, installed
// as the default and guarding every file outside the folders connections may write in (those of the private copies),
// so that it records each change that would reach such a file (a write, a resize, a file created or removed, a
// shared-memory index mapped writable) and refuses it, counts the databases opened, and lets a test act at given
// moments of a read. The process's own read-only layer goes through it: what that layer refuses never reaches it.

#include "store/sqlite_read_only_file_layer.h"
#include "store/sqlite_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>

namespace kestrune::test {

// Thread: any (internally locked); one at a time, installed from construction to destruction.
class SQLiteFileLayer final : private SQLiteReadOnlyFileLayer::Watcher {
public:
    // writable: the folders whose files connections may change, by default the parents of the private copies.
    explicit SQLiteFileLayer(const QStringList &writable = SQLiteSnapshot::scratchParents())
        : m_writable(folders(writable)), m_layer("kestrune-test-file-layer", *this)
    {
    }

    // How often each database was opened, by its canonical path.
    [[nodiscard]] std::map<QString, int> opened() const
    {
        const std::lock_guard lock(m_mutex);
        return m_opened;
    }

    // What connections tried to do to files outside the writable folders, in order: "delete /x/a.db-wal".
    [[nodiscard]] QStringList changes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_changes;
    }

    // Runs on the reading thread each time a connection has opened a database, before the library reads it, with
    // its path.
    void afterOpen(std::function<void(const QString &database)> hook)
    {
        const std::lock_guard lock(m_mutex);
        m_afterOpen = std::move(hook);
    }

    // Runs on the reading thread each time a connection lets go of its last lock on a database (a read transaction
    // of a database without a write-ahead log has ended), with its path.
    void afterUnlock(std::function<void(const QString &database)> hook)
    {
        const std::lock_guard lock(m_mutex);
        m_afterUnlock = std::move(hook);
    }

private:
    using Change = SQLiteReadOnlyFileLayer::Change;

    // Each folder with its links resolved and a slash after it; it may not exist yet, its parent does.
    static QStringList folders(const QStringList &paths)
    {
        QStringList result;
        for (const QString &path : paths) {
            const QFileInfo info(path);
            result << QDir(info.absolutePath()).canonicalPath() + u'/' + info.fileName() + u'/';
        }
        return result;
    }

    [[nodiscard]] bool guards(const char *name) const override
    {
        const QFileInfo info(QFile::decodeName(name));
        const QString folder = QDir(info.absolutePath()).canonicalPath() + u'/';
        for (const QString &writable : m_writable) {
            if (folder.startsWith(writable))
                return false;
        }
        return true;
    }

    void openedDatabase(const char *name) override
    {
        const QString path = QFile::decodeName(name);
        std::function<void(const QString &)> hook;
        {
            const std::lock_guard lock(m_mutex);
            ++m_opened[QFileInfo(path).canonicalFilePath()];
            hook = m_afterOpen;
        }
        if (hook)
            hook(path);
    }

    void unlockedDatabase(const char *name) override
    {
        std::function<void(const QString &)> hook;
        {
            const std::lock_guard lock(m_mutex);
            hook = m_afterUnlock;
        }
        if (hook)
            hook(QFile::decodeName(name));
    }

    void refused(Change change, const char *name) override
    {
        static constexpr const char *kNames[] = {"create", "write", "resize", "sync", "delete", "map writable"};
        const std::lock_guard lock(m_mutex);
        m_changes << QLatin1StringView(kNames[int(change)]) + u' ' + QFile::decodeName(name);
    }

    const QStringList m_writable;
    mutable std::mutex m_mutex;
    std::map<QString, int> m_opened;
    QStringList m_changes;
    std::function<void(const QString &)> m_afterOpen;
    std::function<void(const QString &)> m_afterUnlock;
    SQLiteReadOnlyFileLayer m_layer; // last: installed once the rest is ready, removed first
};

} // namespace kestrune::test
