#pragma once

#include "base/result.h"
#include "store/sqlite_error.h"
#include "store/sqlite_snapshot.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

// The private copies of databases that reads share while a database's files stay as they were copied: a database
// that its agent keeps locked would otherwise be copied whole by every read of it, each session's load and each
// search build. A copy is made once for a fingerprint of the database (reads of that fingerprint that come while it
// is being made wait for it), has its log applied before any read opens it, and is taken again only by a read that
// finds the database's fingerprint unchanged; it is removed once a read finds the database changed, once no read has
// used it for a short while, or when the process quits. A few at most are kept. Owned by the process (shared());
// instances of their own are for tests. Thread: any (internally locked).
class SQLiteSharedCopies final : public std::enable_shared_from_this<SQLiteSharedCopies> {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::chrono::milliseconds idle; // how long a copy that no read uses is kept
        int kept;                       // how many copies are kept at most, of as many databases
    };

    // Makes a private copy of the database, as SQLiteSnapshot::copy() does.
    using Maker = std::function<Result<SQLiteSnapshot, SQLiteError>()>;

private:
    struct Entry;

public:
    // One read's hold on a copy, which stays until the last read that holds it lets go. Move-only.
    class Lease final {
    public:
        Lease(Lease &&) noexcept = default;
        Lease &operator=(Lease &&) noexcept;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        // The copy of the database.
        [[nodiscard]] const QString &path() const;
        // Whether reads share the copy: its log is applied, and nothing changes it any more, so every read opens it
        // read-only. A copy of one read alone is opened read-write, so that the library applies its log.
        [[nodiscard]] bool isShared() const;

    private:
        friend class SQLiteSharedCopies;
        Lease(std::shared_ptr<SQLiteSharedCopies> owner, std::shared_ptr<Entry> entry)
            : m_owner(std::move(owner)), m_entry(std::move(entry))
        {
        }
        void release();

        std::shared_ptr<SQLiteSharedCopies> m_owner;
        std::shared_ptr<Entry> m_entry;
    };

    // The process's: a copy is kept 10 s after its last read, four at most. Its copies go when the process quits
    // (BackgroundWork) or exits.
    [[nodiscard]] static SQLiteSharedCopies &shared();
    [[nodiscard]] static std::shared_ptr<SQLiteSharedCopies> make(Limits limits);

    SQLiteSharedCopies(const SQLiteSharedCopies &) = delete;
    SQLiteSharedCopies &operator=(const SQLiteSharedCopies &) = delete;
    ~SQLiteSharedCopies();

    // The copy of the database at `path` that is kept or being made for the fingerprint its files have now, if any.
    [[nodiscard]] std::optional<Lease> current(const QString &path);
    // current(), else a copy made with `makeCopy` and kept for the reads that follow, when its log could be applied and
    // the database did not change while it was made; otherwise the copy is this read's alone.
    [[nodiscard]] Result<Lease, SQLiteError> take(const QString &path, const Maker &makeCopy);

    // Removes every copy that no read holds now.
    void removeIdle();
    // Keeps no copy from now on: those no read holds go now, the others when their last read lets go, and each
    // later read has a copy of its own.
    void stop();
    // Whether every copy was removed before the deadline.
    [[nodiscard]] bool waitUntilRemoved(Clock::time_point deadline);

private:
    explicit SQLiteSharedCopies(Limits limits) : m_limits(limits) {}

    // Under the lock: a lease on the kept copy of `path` made for `fingerprint`, after waiting for one being made.
    // A kept copy of another fingerprint is no longer current and is let go. `failed` tells that the copy waited for
    // could not be shared.
    std::optional<Lease> takeKept(std::unique_lock<std::mutex> &lock, const QString &path,
                                  const SQLiteSnapshot::Fingerprint &fingerprint, std::vector<SQLiteSnapshot> &removed,
                                  bool &failed);
    // Under the lock: no later read takes the copy kept for `path`; it goes to `removed` when no read holds it.
    void letGo(const QString &path, std::vector<SQLiteSnapshot> &removed);
    // Under the lock: whether one more copy may be kept, once the one unused longest is let go if need be.
    bool makeRoom(std::vector<SQLiteSnapshot> &removed);
    Result<Lease, SQLiteError> makeAlone(const Maker &makeCopy);
    void release(Entry &entry);
    enum class Run { OnRequest, Scheduled };
    // Removes the kept copies that no read has used for `idle`.
    void removeUnused(Clock::duration idle, Run run);
    void scheduleExpiry(Clock::duration after);
    // Outside the lock.
    void remove(const std::vector<SQLiteSnapshot> &copies);

    const Limits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, std::shared_ptr<Entry>> m_kept;
    int m_copies = 0; // being made or made and not yet removed, kept or not
    bool m_stopped = false;
    bool m_expiryScheduled = false;
    bool m_removeAtExit = false; // the process's: what is kept at exit is removed then
};

} // namespace kestrune
