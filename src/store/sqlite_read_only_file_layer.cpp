#include "store/sqlite_read_only_file_layer.h"

#include <QByteArray>

#include <sqlite3.h>

#include <unistd.h>

#include <cstring>

namespace kestrune {

namespace {

// What an opening may ask for that would let the connection change the file, create it or remove it.
constexpr int kChangingFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE;

thread_local std::uint64_t refusals = 0;

} // namespace

struct SQLiteReadOnlyFileLayer::Layer {
    sqlite3_vfs vfs;     // what the library holds; its pAppData is this
    sqlite3_vfs *below;  // the layer this one goes through; none: the default of the moment
    Watcher *watcher;    // none: every file that has a name is guarded, and no one is told

    // What the library holds for each file opened through the layer.
    struct File {
        sqlite3_file base; // first, as the library reads it
        const Layer *layer;
        sqlite3_file *below; // the file of the layer below, allocated at the opening
        const char *name;    // the library keeps it valid until the file is closed
        bool guarded;
        bool database; // a main database file
    };

    // The functions of the default layer serve all but the opening and the removal of files.
    Layer(const char *name, sqlite3_vfs *over, Watcher *toldOf)
        : vfs(*(over ? over : sqlite3_vfs_find(nullptr))), below(over), watcher(toldOf)
    {
        vfs.szOsFile = int(sizeof(File));
        vfs.pNext = nullptr;
        vfs.zName = name;
        vfs.pAppData = this;
        vfs.xOpen = &open;
        vfs.xDelete = &remove;
    }
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;

    [[nodiscard]] sqlite3_vfs *next() const { return below ? below : sqlite3_vfs_find(nullptr); }

    [[nodiscard]] bool guards(const char *name) const { return name && (!watcher || watcher->guards(name)); }

    void refuse(Change change, const char *name) const
    {
        ++refusals;
        if (watcher)
            watcher->refused(change, name);
    }

    static const Layer &of(sqlite3_vfs *vfs) { return *static_cast<const Layer *>(vfs->pAppData); }
    static File &of(sqlite3_file *file) { return *reinterpret_cast<File *>(file); }
    static const sqlite3_io_methods &methods(const File &file) { return *file.below->pMethods; }

    static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *opened, int flags, int *outFlags)
    {
        const Layer &layer = of(vfs);
        opened->pMethods = nullptr;
        sqlite3_vfs *const next = layer.next();
        // A file without a name is a temporary one of the library's own, removed when it closes.
        const bool guarded = layer.guards(name);
        const int asked = flags;
        // The library asks to write even a log it only reads, and to create it if it has gone: it reads it as well
        // read-only, and a log that has gone is no longer there to read.
        if (guarded)
            flags = (flags & ~kChangingFlags) | SQLITE_OPEN_READONLY;
        auto *const below = static_cast<sqlite3_file *>(sqlite3_malloc(next->szOsFile));
        if (!below)
            return SQLITE_NOMEM;
        std::memset(static_cast<void *>(below), 0, size_t(next->szOsFile));
        const int result = next->xOpen(next, name, below, flags, outFlags);
        if (guarded && (asked & SQLITE_OPEN_DELETEONCLOSE))
            layer.refuse(Change::Delete, name);
        if (guarded && (asked & SQLITE_OPEN_CREATE) && result != SQLITE_OK && ::access(name, F_OK) != 0)
            layer.refuse(Change::Create, name);
        // The library closes a file whose methods are set, failed opening or not.
        if (!below->pMethods) {
            sqlite3_free(below);
            return result;
        }
        File &file = of(opened);
        file = {{&kMethods}, &layer, below, name, guarded, (flags & SQLITE_OPEN_MAIN_DB) != 0};
        if (result == SQLITE_OK && file.database && layer.watcher)
            layer.watcher->openedDatabase(name);
        return result;
    }

    static int remove(sqlite3_vfs *vfs, const char *name, int syncFolder)
    {
        const Layer &layer = of(vfs);
        if (layer.guards(name)) {
            layer.refuse(Change::Delete, name);
            return SQLITE_IOERR_DELETE;
        }
        sqlite3_vfs *const next = layer.next();
        return next->xDelete(next, name, syncFolder);
    }

    static int close(sqlite3_file *handle)
    {
        File &file = of(handle);
        const int result = methods(file).xClose(file.below);
        sqlite3_free(file.below);
        return result;
    }
    static int read(sqlite3_file *handle, void *buffer, int amount, sqlite3_int64 offset)
    {
        return methods(of(handle)).xRead(of(handle).below, buffer, amount, offset);
    }
    static int write(sqlite3_file *handle, const void *buffer, int amount, sqlite3_int64 offset)
    {
        File &file = of(handle);
        if (file.guarded) {
            file.layer->refuse(Change::Write, file.name);
            return SQLITE_IOERR_WRITE;
        }
        return methods(file).xWrite(file.below, buffer, amount, offset);
    }
    static int truncate(sqlite3_file *handle, sqlite3_int64 size)
    {
        File &file = of(handle);
        if (file.guarded) {
            file.layer->refuse(Change::Resize, file.name);
            return SQLITE_IOERR_TRUNCATE;
        }
        return methods(file).xTruncate(file.below, size);
    }
    static int sync(sqlite3_file *handle, int flags)
    {
        File &file = of(handle);
        if (file.guarded) {
            file.layer->refuse(Change::Sync, file.name);
            return SQLITE_IOERR_FSYNC;
        }
        return methods(file).xSync(file.below, flags);
    }
    static int fileSize(sqlite3_file *handle, sqlite3_int64 *size)
    {
        return methods(of(handle)).xFileSize(of(handle).below, size);
    }
    static int lock(sqlite3_file *handle, int level)
    {
        return methods(of(handle)).xLock(of(handle).below, level);
    }
    static int unlock(sqlite3_file *handle, int level)
    {
        File &file = of(handle);
        const int result = methods(file).xUnlock(file.below, level);
        if (result == SQLITE_OK && level == SQLITE_LOCK_NONE && file.database && file.layer->watcher)
            file.layer->watcher->unlockedDatabase(file.name);
        return result;
    }
    static int checkReservedLock(sqlite3_file *handle, int *reserved)
    {
        return methods(of(handle)).xCheckReservedLock(of(handle).below, reserved);
    }
    static int fileControl(sqlite3_file *handle, int operation, void *argument)
    {
        File &file = of(handle);
        // A size hint grows the file ahead of the writes it announces.
        if (file.guarded && operation == SQLITE_FCNTL_SIZE_HINT) {
            file.layer->refuse(Change::Resize, file.name);
            return SQLITE_IOERR_TRUNCATE;
        }
        return methods(file).xFileControl(file.below, operation, argument);
    }
    static int sectorSize(sqlite3_file *handle) { return methods(of(handle)).xSectorSize(of(handle).below); }
    static int deviceCharacteristics(sqlite3_file *handle)
    {
        return methods(of(handle)).xDeviceCharacteristics(of(handle).below);
    }
    static int shmMap(sqlite3_file *handle, int region, int size, int extend, void volatile **memory)
    {
        File &file = of(handle);
        // The default layer opens the index for writing, creates it when it is missing and cuts it when no one else
        // has it open, unless the database's name asks for a read-only index (which it maps read-only).
        if (file.guarded && !sqlite3_uri_boolean(file.name, "readonly_shm", 0)) {
            file.layer->refuse(Change::MapWritable, (QByteArray(file.name) + "-shm").constData());
            *memory = nullptr;
            return SQLITE_IOERR_SHMMAP;
        }
        return methods(file).xShmMap(file.below, region, size, extend, memory);
    }
    static int shmLock(sqlite3_file *handle, int offset, int count, int flags)
    {
        return methods(of(handle)).xShmLock(of(handle).below, offset, count, flags);
    }
    static void shmBarrier(sqlite3_file *handle) { methods(of(handle)).xShmBarrier(of(handle).below); }
    static int shmUnmap(sqlite3_file *handle, int deleteIndex)
    {
        File &file = of(handle);
        if (file.guarded && deleteIndex) {
            file.layer->refuse(Change::Delete, (QByteArray(file.name) + "-shm").constData());
            deleteIndex = 0;
        }
        return methods(file).xShmUnmap(file.below, deleteIndex);
    }
    static int fetch(sqlite3_file *handle, sqlite3_int64 offset, int amount, void **pointer)
    {
        return methods(of(handle)).xFetch(of(handle).below, offset, amount, pointer);
    }
    static int unfetch(sqlite3_file *handle, sqlite3_int64 offset, void *pointer)
    {
        return methods(of(handle)).xUnfetch(of(handle).below, offset, pointer);
    }

    static constexpr sqlite3_io_methods kMethods = {
        3, &close, &read, &write, &truncate, &sync, &fileSize, &lock, &unlock, &checkReservedLock, &fileControl,
        &sectorSize, &deviceCharacteristics, &shmMap, &shmLock, &shmBarrier, &shmUnmap, &fetch, &unfetch};
};

const char *SQLiteReadOnlyFileLayer::name()
{
    // Registered once, and kept to the end: a connection may be open through it until then.
    static Layer layer("kestrune-read-only", nullptr, nullptr);
    static const int registered = sqlite3_vfs_register(&layer.vfs, 0);
    (void)registered;
    return layer.vfs.zName;
}

std::uint64_t SQLiteReadOnlyFileLayer::refusalsOnThisThread()
{
    return refusals;
}

SQLiteReadOnlyFileLayer::SQLiteReadOnlyFileLayer(const char *name, Watcher &watcher)
    : m_layer(std::make_unique<Layer>(name, sqlite3_vfs_find(nullptr), &watcher))
{
    sqlite3_vfs_register(&m_layer->vfs, 1);
}

SQLiteReadOnlyFileLayer::~SQLiteReadOnlyFileLayer()
{
    sqlite3_vfs_unregister(&m_layer->vfs);
    sqlite3_vfs_register(m_layer->below, 1);
}

} // namespace kestrune
