#pragma once

// SQLite's default file layer wrapped for tests of reading other programs' databases: it counts the databases that
// connections open, and records and refuses every change a connection would make to a file outside the folders it
// may write in (those of the private copies): a write, a truncation, a file created or removed, a shared-memory
// index mapped writable.

#include "store/sqlite_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>

namespace kestrune::test {

// Thread: any (internally locked); one at a time, installed from construction to destruction.
class SQLiteFileLayer {
public:
    // writable: the folders whose files connections may change, by default the parents of the private copies.
    explicit SQLiteFileLayer(const QStringList &writable = SQLiteSnapshot::scratchParents())
        : m_layer(*sqlite3_vfs_find(nullptr))
    {
        for (const QString &folder : writable) {
            // The folder may not exist yet: its parent does.
            const QFileInfo info(folder);
            m_writable << QDir(info.absolutePath()).canonicalPath() + u'/' + info.fileName() + u'/';
        }
        m_wrapped = sqlite3_vfs_find(nullptr);
        m_layer.zName = "kestrune-test-file-layer";
        m_layer.pAppData = this;
        m_layer.szOsFile = int(sizeof(File)) + m_wrapped->szOsFile;
        m_layer.xOpen = &SQLiteFileLayer::open;
        m_layer.xDelete = &SQLiteFileLayer::remove;
        sqlite3_vfs_register(&m_layer, 1);
    }
    SQLiteFileLayer(const SQLiteFileLayer &) = delete;
    SQLiteFileLayer &operator=(const SQLiteFileLayer &) = delete;
    ~SQLiteFileLayer()
    {
        sqlite3_vfs_unregister(&m_layer);
        sqlite3_vfs_register(m_wrapped, 1);
    }

    // How often each database was opened, by its canonical path.
    [[nodiscard]] std::map<QString, int> opened() const
    {
        const std::lock_guard lock(m_mutex);
        return m_opened;
    }

    // What connections did or tried to do to files outside the writable folders, in order: "delete /x/a.db-wal".
    [[nodiscard]] QStringList changes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_changes;
    }

    // Runs on the reading thread each time a connection lets go of its last lock on a database outside the
    // writable folders (a read transaction of a database without a write-ahead log has ended), with its path.
    void afterUnlock(std::function<void(const QString &database)> hook)
    {
        const std::lock_guard lock(m_mutex);
        m_afterUnlock = std::move(hook);
    }

private:
    // What SQLite holds for each file: this, and the wrapped layer's own file right after it.
    struct File {
        sqlite3_file base;
        SQLiteFileLayer *layer;
        QString path;
        bool guarded;  // outside the writable folders
        bool database; // a main database file

        [[nodiscard]] sqlite3_file *wrapped() { return reinterpret_cast<sqlite3_file *>(this + 1); }
        [[nodiscard]] const sqlite3_io_methods &methods() { return *wrapped()->pMethods; }
    };
    static_assert(sizeof(File) % 8 == 0, "the wrapped file follows, aligned as the library aligns its own");

    static File &file(sqlite3_file *base) { return *reinterpret_cast<File *>(base); }
    static SQLiteFileLayer &layer(sqlite3_vfs *vfs) { return *static_cast<SQLiteFileLayer *>(vfs->pAppData); }

    [[nodiscard]] bool isGuarded(const char *name) const
    {
        if (!name)
            return false; // a temporary file of the library's own
        const QFileInfo info(QFile::decodeName(name));
        const QString folder = QDir(info.absolutePath()).canonicalPath() + u'/';
        for (const QString &writable : m_writable) {
            if (folder.startsWith(writable))
                return false;
        }
        return true;
    }

    void record(const char *change, const QString &path)
    {
        const std::lock_guard lock(m_mutex);
        m_changes << QLatin1StringView(change) + u' ' + path;
    }

    static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *base, int flags, int *outFlags)
    {
        SQLiteFileLayer &self = layer(vfs);
        const bool guarded = self.isGuarded(name);
        File &opened = *new (base) File{{nullptr}, &self, name ? QFile::decodeName(name) : QString(), guarded,
                                        (flags & SQLITE_OPEN_MAIN_DB) != 0};
        if (guarded && (flags & SQLITE_OPEN_CREATE) && ::access(name, F_OK) != 0) {
            self.record("create", opened.path);
            opened.~File();
            base->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        if (name && opened.database) {
            const std::lock_guard lock(self.m_mutex);
            ++self.m_opened[QFileInfo(opened.path).canonicalFilePath()];
        }
        std::memset(static_cast<void *>(opened.wrapped()), 0, size_t(self.m_wrapped->szOsFile));
        const int result = self.m_wrapped->xOpen(self.m_wrapped, name, opened.wrapped(), flags, outFlags);
        if (!opened.wrapped()->pMethods) {
            opened.~File();
            base->pMethods = nullptr;
            return result;
        }
        base->pMethods = &kMethods;
        return result;
    }

    static int remove(sqlite3_vfs *vfs, const char *name, int syncFolder)
    {
        SQLiteFileLayer &self = layer(vfs);
        if (self.isGuarded(name)) {
            self.record("delete", QFile::decodeName(name));
            return SQLITE_IOERR_DELETE;
        }
        return self.m_wrapped->xDelete(self.m_wrapped, name, syncFolder);
    }

    static int close(sqlite3_file *base)
    {
        File &closing = file(base);
        const int result = closing.methods().xClose(closing.wrapped());
        closing.~File();
        return result;
    }
    static int read(sqlite3_file *base, void *buffer, int amount, sqlite3_int64 offset)
    {
        return file(base).methods().xRead(file(base).wrapped(), buffer, amount, offset);
    }
    static int write(sqlite3_file *base, const void *buffer, int amount, sqlite3_int64 offset)
    {
        File &written = file(base);
        if (written.guarded) {
            written.layer->record("write", written.path);
            return SQLITE_IOERR_WRITE;
        }
        return written.methods().xWrite(written.wrapped(), buffer, amount, offset);
    }
    static int truncate(sqlite3_file *base, sqlite3_int64 size)
    {
        File &truncated = file(base);
        if (truncated.guarded) {
            truncated.layer->record("truncate", truncated.path);
            return SQLITE_IOERR_TRUNCATE;
        }
        return truncated.methods().xTruncate(truncated.wrapped(), size);
    }
    static int sync(sqlite3_file *base, int flags)
    {
        return file(base).methods().xSync(file(base).wrapped(), flags);
    }
    static int fileSize(sqlite3_file *base, sqlite3_int64 *size)
    {
        return file(base).methods().xFileSize(file(base).wrapped(), size);
    }
    static int lock(sqlite3_file *base, int level)
    {
        return file(base).methods().xLock(file(base).wrapped(), level);
    }
    static int unlock(sqlite3_file *base, int level)
    {
        File &unlocked = file(base);
        const int result = unlocked.methods().xUnlock(unlocked.wrapped(), level);
        if (result == SQLITE_OK && level == SQLITE_LOCK_NONE && unlocked.guarded && unlocked.database) {
            std::function<void(const QString &)> hook;
            {
                const std::lock_guard guard(unlocked.layer->m_mutex);
                hook = unlocked.layer->m_afterUnlock;
            }
            if (hook)
                hook(unlocked.path);
        }
        return result;
    }
    static int checkReservedLock(sqlite3_file *base, int *reserved)
    {
        return file(base).methods().xCheckReservedLock(file(base).wrapped(), reserved);
    }
    static int fileControl(sqlite3_file *base, int operation, void *argument)
    {
        return file(base).methods().xFileControl(file(base).wrapped(), operation, argument);
    }
    static int sectorSize(sqlite3_file *base)
    {
        return file(base).methods().xSectorSize(file(base).wrapped());
    }
    static int deviceCharacteristics(sqlite3_file *base)
    {
        return file(base).methods().xDeviceCharacteristics(file(base).wrapped());
    }
    static int shmMap(sqlite3_file *base, int region, int size, int extend, void volatile **memory)
    {
        File &mapped = file(base);
        const int result = mapped.methods().xShmMap(mapped.wrapped(), region, size, extend, memory);
        // A read-only index answers SQLITE_READONLY: plain success is a mapping the reader could write through.
        if (mapped.guarded && result == SQLITE_OK && *memory)
            mapped.layer->record("map writable", mapped.path + QStringLiteral("-shm"));
        return result;
    }
    static int shmLock(sqlite3_file *base, int offset, int count, int flags)
    {
        return file(base).methods().xShmLock(file(base).wrapped(), offset, count, flags);
    }
    static void shmBarrier(sqlite3_file *base)
    {
        file(base).methods().xShmBarrier(file(base).wrapped());
    }
    static int shmUnmap(sqlite3_file *base, int deleteIndex)
    {
        File &unmapped = file(base);
        if (unmapped.guarded && deleteIndex) {
            unmapped.layer->record("delete", unmapped.path + QStringLiteral("-shm"));
            deleteIndex = 0;
        }
        return unmapped.methods().xShmUnmap(unmapped.wrapped(), deleteIndex);
    }
    static int fetch(sqlite3_file *base, sqlite3_int64 offset, int amount, void **pointer)
    {
        return file(base).methods().xFetch(file(base).wrapped(), offset, amount, pointer);
    }
    static int unfetch(sqlite3_file *base, sqlite3_int64 offset, void *pointer)
    {
        return file(base).methods().xUnfetch(file(base).wrapped(), offset, pointer);
    }

    static constexpr sqlite3_io_methods kMethods = {
        3, &close, &read, &write, &truncate, &sync, &fileSize, &lock, &unlock, &checkReservedLock, &fileControl,
        &sectorSize, &deviceCharacteristics, &shmMap, &shmLock, &shmBarrier, &shmUnmap, &fetch, &unfetch};

    sqlite3_vfs m_layer;
    sqlite3_vfs *m_wrapped = nullptr;
    QStringList m_writable;
    mutable std::mutex m_mutex;
    std::map<QString, int> m_opened;
    QStringList m_changes;
    std::function<void(const QString &)> m_afterUnlock;
};

} // namespace kestrune::test
