#include "store/sqlite_read_only_file_layer.h"

#include <QByteArray>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune {

namespace {

// What an opening may ask for that would let the connection change the file, create it or remove it.
constexpr int kChangingFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE;

thread_local std::uint64_t refusals = 0;

// How deep this thread is in calls of the library's unix layer on behalf of a guarded file: its opening, or the
// mapping of its shared-memory index, which opens the index.
thread_local int guardedCalls = 0;

class GuardedCall {
public:
    explicit GuardedCall(bool guarded) : m_guarded(guarded) { guardedCalls += m_guarded ? 1 : 0; }
    GuardedCall(const GuardedCall &) = delete;
    GuardedCall &operator=(const GuardedCall &) = delete;
    ~GuardedCall() { guardedCalls -= m_guarded ? 1 : 0; }

private:
    const bool m_guarded;
};

// The system calls of the unix layer that the layer takes over, as they were before.
using OpenCall = int (*)(const char *, int, int);
using FchownCall = int (*)(int, uid_t, gid_t);
using FchmodCall = int (*)(int, mode_t);
OpenCall systemOpen = nullptr;
FchownCall systemFchown = nullptr;
FchmodCall systemFchmod = nullptr;

// A FIFO where a sidecar should be stalls its opening until a writer comes, which may be never; a device or a socket
// is no file of a database either. Such a file is refused without waiting, and without opening it when it is seen
// first.
int openGuarded(const char *name, int flags, int mode)
{
    if (guardedCalls == 0)
        return systemOpen(name, flags, mode);
    struct stat status {};
    const int found = (flags & O_NOFOLLOW) ? ::lstat(name, &status) : ::stat(name, &status);
    if (found == 0 && !S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int descriptor = systemOpen(name, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (descriptor < 0)
        return descriptor;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// Run as root, the unix layer gives a log, a journal or an index that it opens the database's owner, and an empty one
// the database's mode: the agent's files keep theirs, and the time of their last change. The library goes on without.
int fchownGuarded(int descriptor, uid_t owner, gid_t group)
{
    if (guardedCalls == 0)
        return systemFchown(descriptor, owner, group);
    errno = EPERM;
    return -1;
}

int fchmodGuarded(int descriptor, mode_t mode)
{
    if (guardedCalls == 0)
        return systemFchmod(descriptor, mode);
    errno = EPERM;
    return -1;
}

// The unix layer's system calls are one set for the process, shared by every connection: the replacements act only on
// this thread's calls for a guarded file and pass on every other. Installed once, before the first layer is made.
void guardSystemCalls()
{
    static const bool installed = [] {
        sqlite3_vfs *const layer = sqlite3_vfs_find("unix");
        if (!layer || layer->iVersion < 3 || !layer->xSetSystemCall || !layer->xGetSystemCall)
            return false;
        systemOpen = reinterpret_cast<OpenCall>(layer->xGetSystemCall(layer, "open"));
        systemFchown = reinterpret_cast<FchownCall>(layer->xGetSystemCall(layer, "fchown"));
        systemFchmod = reinterpret_cast<FchmodCall>(layer->xGetSystemCall(layer, "fchmod"));
        if (!systemOpen || !systemFchown || !systemFchmod)
            return false;
        const auto replace = [layer](const char *call, auto replacement) {
            return layer->xSetSystemCall(layer, call, reinterpret_cast<sqlite3_syscall_ptr>(replacement)) == SQLITE_OK;
        };
        return replace("open", &openGuarded) && replace("fchown", &fchownGuarded) && replace("fchmod", &fchmodGuarded);
    }();
    (void)installed;
}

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
        guardSystemCalls();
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
        int result;
        {
            const GuardedCall call(guarded);
            result = next->xOpen(next, name, below, flags, outFlags);
        }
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
        const GuardedCall call(file.guarded);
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
