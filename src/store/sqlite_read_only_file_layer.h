#pragma once

#include <cstdint>
#include <memory>

namespace kestrune {

// A file layer of SQLite's (a VFS) over the default one, through which connections read files and change none: it
// opens every file read-only, refuses every write, truncation, sync and removal, and lets the shared-memory index of
// a write-ahead log be mapped read-only only. Whatever the library meets when it opens a file, the file stays as it
// was; the statement that needed the change fails instead. Below it, the unix layer's own calls for a guarded file
// neither wait on nor open anything but a regular file (a FIFO or a device in a sidecar's place fails the opening at
// once), nor give the file an owner or a mode (as the library does as root, or to an empty log); the library goes
// on without those, and they count as no refusal. SQLiteSnapshot reads other programs' databases in place
// through the process's layer, name(); tests install layers of their own that tell what connections do.
// Thread: any (the process's layer is registered once; a layer keeps no state of its own between calls).
class SQLiteReadOnlyFileLayer {
public:
    enum class Change { Create, Write, Resize, Sync, Delete, MapWritable };

    // Says which files a layer guards and hears what connections do through it, on the connections' threads.
    class Watcher {
    public:
        virtual ~Watcher() = default;
        // Whether the layer refuses changes to the file of this name (as the library names it). Temporary files
        // of the library's own, which have no name, are never guarded.
        [[nodiscard]] virtual bool guards(const char *name) const = 0;
        virtual void openedDatabase(const char *name) = 0;
        // A connection let go of its last lock on the database: a read transaction ended.
        virtual void unlockedDatabase(const char *name) = 0;
        virtual void refused(Change change, const char *name) = 0;
    };

    // The name of the process's layer, which guards every file and tells no one, as sqlite3_open_v2 takes it.
    // Registered at the first call, never as the default.
    [[nodiscard]] static const char *name();
    // How many changes the layers have refused on this thread: a read compares it before and after, since a
    // statement may take a refused change for an answer.
    [[nodiscard]] static std::uint64_t refusalsOnThisThread();

    // A layer of its own named `name` that guards what `watcher` says and tells it everything: the default from
    // construction to destruction, over the one that was the default before. The process's layer goes through the
    // default of the moment, so such a layer sees what reaches the files from both. Construct and destroy while no
    // connection is open.
    SQLiteReadOnlyFileLayer(const char *name, Watcher &watcher);
    SQLiteReadOnlyFileLayer(const SQLiteReadOnlyFileLayer &) = delete;
    SQLiteReadOnlyFileLayer &operator=(const SQLiteReadOnlyFileLayer &) = delete;
    ~SQLiteReadOnlyFileLayer();

private:
    struct Layer;
    std::unique_ptr<Layer> m_layer;
};

} // namespace kestrune
