#include "store/sqlite_shared_copies.h"

#include "base/background_work.h"
#include "base/blocking_pool.h"
#include "base/delay_timer.h"
#include "base/pool_task.h"

#include <QFile>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>

namespace kestrune {

namespace {

constexpr SQLiteSharedCopies::Limits kProcessLimits{std::chrono::seconds(10), 4};

bool exists(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

int keepFirstColumn(void *text, int columns, char **values, char **)
{
    if (columns > 0 && values[0])
        *static_cast<QByteArray *>(text) = values[0];
    return 0;
}

// Replays the copied log into the copy (or rolls back what a copied journal holds) and leaves it a database of one
// file, in the rollback mode: a copy in log mode would need its shared-memory index, and locks, for every read, and
// the first read's connection would apply the log while the others read. Whether the copy is now that.
bool applyLog(const QString &copy)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(copy).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, &sqlite3_close_v2);
    if (opened != SQLITE_OK || !raw)
        return false;
    // The first read is the one that replays a log or rolls back a journal.
    if (sqlite3_exec(raw, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    QByteArray mode;
    if (sqlite3_exec(raw, "PRAGMA journal_mode=DELETE", &keepFirstColumn, &mode, nullptr) != SQLITE_OK
        || mode != "delete")
        return false;
    return !exists(copy + QStringLiteral("-wal")) && !exists(copy + QStringLiteral("-journal"));
}

} // namespace

struct SQLiteSharedCopies::Entry {
    enum class State { Making, Ready, Failed };

    SQLiteSnapshot::Fingerprint fingerprint; // of the database when the copy was made
    SQLiteSnapshot snapshot;                 // the copy, once made
    State state = State::Making;
    bool shared = false; // made, its log applied: reads open it read-only
    bool kept = false;   // in m_kept: later reads of its fingerprint take it
    int readers = 0;     // leases, the maker's included while it makes the copy
    Clock::time_point lastUsed;
};

SQLiteSharedCopies::Lease &SQLiteSharedCopies::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::move(other.m_owner);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

SQLiteSharedCopies::Lease::~Lease()
{
    release();
}

const QString &SQLiteSharedCopies::Lease::path() const
{
    return m_entry->snapshot.path;
}

bool SQLiteSharedCopies::Lease::isShared() const
{
    return m_entry->shared;
}

void SQLiteSharedCopies::Lease::release()
{
    if (m_owner && m_entry)
        m_owner->release(*m_entry);
    m_owner.reset();
    m_entry.reset();
}

SQLiteSharedCopies &SQLiteSharedCopies::shared()
{
    // Never destroyed: a removal that the delay timer started may run as the process exits.
    static const std::shared_ptr<SQLiteSharedCopies> *const owner = [] {
        auto *const made = new std::shared_ptr<SQLiteSharedCopies>(make(kProcessLimits));
        SQLiteSharedCopies *const copies = made->get();
        copies->m_removeAtExit = true;
        static const BackgroundWork::Registration registration = BackgroundWork::shared().add(
            {QStringLiteral("kestrune.sqliteCopies"), [copies] { copies->stop(); },
             [copies](BackgroundWork::Clock::time_point deadline) { return copies->waitUntilRemoved(deadline); }});
        // First used once the quit had begun: nothing would remove a copy kept now.
        if (!registration.isRegistered())
            copies->stop();
        return made;
    }();
    return **owner;
}

std::shared_ptr<SQLiteSharedCopies> SQLiteSharedCopies::make(Limits limits)
{
    return std::shared_ptr<SQLiteSharedCopies>(new SQLiteSharedCopies(limits));
}

SQLiteSharedCopies::~SQLiteSharedCopies()
{
    // No lease outlives its owner, which it holds.
    for (const auto &entry : std::as_const(m_kept))
        entry->snapshot.remove();
}

std::optional<SQLiteSharedCopies::Lease> SQLiteSharedCopies::current(const QString &path)
{
    {
        // Most databases are never copied: they cost no fingerprint here.
        const std::lock_guard lock(m_mutex);
        if (!m_kept.contains(path))
            return std::nullopt;
    }
    const auto fingerprint = SQLiteSnapshot::Fingerprint::make(path);
    std::vector<SQLiteSnapshot> removed;
    std::optional<Lease> lease;
    {
        std::unique_lock lock(m_mutex);
        if (fingerprint) {
            bool failed = false;
            lease = takeKept(lock, path, *fingerprint, removed, failed);
        } else {
            letGo(path, removed);
        }
    }
    remove(removed);
    return lease;
}

Result<SQLiteSharedCopies::Lease, SQLiteError> SQLiteSharedCopies::take(const QString &path, const Maker &makeCopy)
{
    const auto fingerprint = SQLiteSnapshot::Fingerprint::make(path);
    if (!fingerprint)
        return makeAlone(makeCopy);
    std::vector<SQLiteSnapshot> removed;
    std::optional<Lease> lease;
    std::shared_ptr<Entry> making;
    {
        std::unique_lock lock(m_mutex);
        bool failed = false;
        if (!m_stopped)
            lease = takeKept(lock, path, *fingerprint, removed, failed);
        // A copy waited for that could not be shared would most likely fail again: each read has its own, as
        // without sharing.
        if (!lease && !failed && !m_stopped && makeRoom(removed)) {
            making = std::make_shared<Entry>();
            making->fingerprint = *fingerprint;
            making->kept = true;
            making->readers = 1;
            m_kept.insert(path, making);
            ++m_copies;
        }
    }
    remove(removed);
    if (lease)
        return std::move(*lease);
    if (!making)
        return makeAlone(makeCopy);

    auto made = makeCopy();
    bool shareable = made && applyLog(made->path);
    // The copy is of the fingerprint taken before it only while the database still has that fingerprint: a change
    // in between may or may not be in the copy.
    if (shareable) {
        const auto after = SQLiteSnapshot::Fingerprint::make(path);
        shareable = after && *after == *fingerprint;
    }
    bool removeAtExit = false;
    {
        const std::lock_guard lock(m_mutex);
        if (made)
            making->snapshot = *made;
        else
            --m_copies;
        making->shared = shareable;
        making->state = shareable ? Entry::State::Ready : Entry::State::Failed;
        making->lastUsed = Clock::now();
        if (!shareable && making->kept) {
            m_kept.remove(path);
            making->kept = false;
        }
        removeAtExit = making->kept && m_removeAtExit;
    }
    m_changed.notify_all();
    if (removeAtExit) {
        // Made once the first copy is kept, after its scratch parent was first used: statics go in the reverse order
        // of their making, so the copies are removed at exit before the scratch parents, which go when empty.
        static const struct RemovalAtExit {
            ~RemovalAtExit() { SQLiteSharedCopies::shared().stop(); }
        } removal;
    }
    if (!made)
        return std::move(made).error();
    return Lease(shared_from_this(), std::move(making));
}

std::optional<SQLiteSharedCopies::Lease> SQLiteSharedCopies::takeKept(std::unique_lock<std::mutex> &lock,
                                                                      const QString &path,
                                                                      const SQLiteSnapshot::Fingerprint &fingerprint,
                                                                      std::vector<SQLiteSnapshot> &removed,
                                                                      bool &failed)
{
    for (;;) {
        const auto found = m_kept.constFind(path);
        if (found == m_kept.cend())
            return std::nullopt;
        const std::shared_ptr<Entry> entry = *found;
        if (!(entry->fingerprint == fingerprint)) {
            letGo(path, removed);
            return std::nullopt;
        }
        if (entry->state == Entry::State::Making) {
            m_changed.wait(lock, [&] { return entry->state != Entry::State::Making; });
            if (entry->state == Entry::State::Failed) {
                failed = true;
                return std::nullopt;
            }
            continue; // it may have been let go meanwhile
        }
        ++entry->readers;
        entry->lastUsed = Clock::now();
        return Lease(shared_from_this(), entry);
    }
}

void SQLiteSharedCopies::letGo(const QString &path, std::vector<SQLiteSnapshot> &removed)
{
    const auto found = m_kept.find(path);
    if (found == m_kept.end())
        return;
    const std::shared_ptr<Entry> entry = *found;
    m_kept.erase(found);
    entry->kept = false;
    // One being made is held by its maker.
    if (entry->readers == 0)
        removed.push_back(entry->snapshot);
}

bool SQLiteSharedCopies::makeRoom(std::vector<SQLiteSnapshot> &removed)
{
    if (m_kept.size() < qsizetype(m_limits.kept))
        return true;
    const auto unused = [](const std::shared_ptr<Entry> &entry) { return entry->readers == 0; };
    auto oldest = m_kept.end();
    for (auto entry = m_kept.begin(); entry != m_kept.end(); ++entry) {
        if (unused(*entry) && (oldest == m_kept.end() || (*entry)->lastUsed < (*oldest)->lastUsed))
            oldest = entry;
    }
    if (oldest == m_kept.end())
        return false;
    letGo(oldest.key(), removed);
    return true;
}

Result<SQLiteSharedCopies::Lease, SQLiteError> SQLiteSharedCopies::makeAlone(const Maker &makeCopy)
{
    auto made = makeCopy();
    if (!made)
        return std::move(made).error();
    auto entry = std::make_shared<Entry>();
    entry->snapshot = *made;
    entry->state = Entry::State::Failed;
    entry->readers = 1;
    {
        const std::lock_guard lock(m_mutex);
        ++m_copies;
    }
    return Lease(shared_from_this(), std::move(entry));
}

void SQLiteSharedCopies::release(Entry &entry)
{
    std::vector<SQLiteSnapshot> removed;
    bool expire = false;
    {
        const std::lock_guard lock(m_mutex);
        entry.lastUsed = Clock::now();
        if (--entry.readers > 0)
            return;
        if (entry.kept)
            expire = !std::exchange(m_expiryScheduled, true);
        else
            removed.push_back(entry.snapshot);
    }
    remove(removed);
    if (expire)
        scheduleExpiry(m_limits.idle);
}

void SQLiteSharedCopies::scheduleExpiry(Clock::duration after)
{
    DelayTimer::shared().after(std::chrono::duration<double>(after).count(), [copies = weak_from_this()] {
        // The timer's thread only hands work on: removing a large copy from a disk takes a while.
        startTask(blockingPool(), [copies] {
            if (const auto owner = copies.lock())
                owner->removeUnused(owner->m_limits.idle, Run::Scheduled);
        });
    });
}

void SQLiteSharedCopies::removeIdle()
{
    removeUnused(Clock::duration::zero(), Run::OnRequest);
}

void SQLiteSharedCopies::removeUnused(Clock::duration idle, Run run)
{
    std::vector<SQLiteSnapshot> removed;
    std::optional<Clock::duration> next;
    {
        const std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        QStringList expired;
        for (auto entry = m_kept.cbegin(); entry != m_kept.cend(); ++entry) {
            if ((*entry)->readers > 0)
                continue;
            const Clock::duration unused = now - (*entry)->lastUsed;
            if (unused >= idle)
                expired.append(entry.key());
            else
                next = std::min(next.value_or(Clock::duration::max()), idle - unused);
        }
        for (const QString &path : std::as_const(expired))
            letGo(path, removed);
        // The copies used since the run was scheduled wait for the rest of their time; one in use now is put on the
        // clock when its last read lets go.
        if (run == Run::Scheduled)
            m_expiryScheduled = next.has_value();
    }
    remove(removed);
    if (run == Run::Scheduled && next)
        scheduleExpiry(*next);
}

void SQLiteSharedCopies::stop()
{
    std::vector<SQLiteSnapshot> removed;
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        for (const QString &path : m_kept.keys())
            letGo(path, removed);
    }
    remove(removed);
}

bool SQLiteSharedCopies::waitUntilRemoved(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_copies == 0; });
}

void SQLiteSharedCopies::remove(const std::vector<SQLiteSnapshot> &copies)
{
    if (copies.empty())
        return;
    for (const SQLiteSnapshot &copy : copies)
        copy.remove();
    {
        const std::lock_guard lock(m_mutex);
        m_copies -= int(copies.size());
    }
    m_changed.notify_all();
}

} // namespace kestrune
