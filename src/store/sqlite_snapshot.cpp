#include "store/sqlite_snapshot.h"

#include "base/guarded.h"
#include "base/json.h"
#include "base/large_load.h"
#include "store/file_descriptor.h"
#include "store/private_folder.h"
#include "store/sqlite_read_only_file_layer.h"
#include "store/sqlite_shared_copies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

constexpr int kAttempts = 3;
// The longest a read waits for a writer's lock before it reads a private copy instead.
constexpr std::chrono::milliseconds kBusyTimeout{500};
// How long the database's files must stand still before the wait ends early: a writer at work commits within
// moments, but one that holds its lock without writing (a transaction left open, a lock kept for good) lets go
// no sooner for our waiting, and its files do not change, so the copy reads what is committed.
constexpr std::chrono::milliseconds kStillFor{50};
constexpr double kScratchLifetimeSeconds = 3600;
constexpr int kHeaderLength = 20;
constexpr qint64 kDatabaseHeaderLength = 100;
constexpr qint64 kWalHeaderLength = 32;
constexpr const char *kProbe = "SELECT 1 FROM sqlite_master LIMIT 1";

const QString kWalSuffix = QStringLiteral("-wal");
const QString kJournalSuffix = QStringLiteral("-journal");
const QString kShmSuffix = QStringLiteral("-shm");

struct ConnectionCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString lastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

ssize_t readSome(int descriptor, char *buffer, size_t length)
{
    ssize_t count;
    do
        count = ::read(descriptor, buffer, length);
    while (count < 0 && errno == EINTR);
    return count;
}

// Up to `length` bytes from the start of the file, or the C error number.
Result<QByteArray, int> readHeader(const QString &path, qint64 length)
{
    auto opened = openForReadingErrno(path);
    if (!opened)
        return Failure<int>{opened.error()};
    const FileDescriptor file = std::move(opened).value();
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < length) {
        const ssize_t count = readSome(file.get(), bytes.data() + filled, size_t(length - filled));
        if (count < 0)
            return Failure<int>{errno};
        if (count == 0)
            break;
        filled += count;
    }
    bytes.truncate(filled);
    return bytes;
}

SQLiteSnapshot::Fingerprint::Stamp stampOf(const struct stat &status)
{
    return {qint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
            {qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec)},
            {qint64(status.st_ctim.tv_sec), qint64(status.st_ctim.tv_nsec)}};
}

bool exists(const QString &path)
{
    struct stat status {};
    return ::stat(encoded(path).constData(), &status) == 0;
}

// The byte set a URL path may hold unescaped; '?', '#' and '%' are not in it, so a file name cannot
// start a query or a fragment, or smuggle in an escape of its own.
bool isURLPathByte(unsigned char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    return std::strchr("!$&'()*+,-./:;=@_~", byte) != nullptr && byte != '\0';
}

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    ::remove(path);
    return 0; // keep going: whatever cannot be removed stays for a later sweep
}

// Never follows symbolic links, so a link inside a scratch folder cannot lead the removal elsewhere.
void removeTree(const QString &path)
{
    ::nftw(encoded(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The scratch parents this process has made copies in. Each is swept once, at its first use; at exit, the
// empty ones are removed, so that a run leaves no empty folder behind (one still holding a copy stays).
class ScratchParentsInUse {
public:
    ~ScratchParentsInUse() { removeEmpty(); }

    // Whether this is the parent's first use in this process.
    bool add(const QString &parent)
    {
        return m_parents.withLock([&](QSet<QString> &parents) {
            if (parents.contains(parent))
                return false;
            parents.insert(parent);
            return true;
        });
    }

    void removeEmpty() const
    {
        const QSet<QString> parents = m_parents.withLock([](const QSet<QString> &all) { return all; });
        for (const QString &parent : parents)
            ::rmdir(encoded(parent).constData()); // fails, as it should, while anything is inside
    }

private:
    Guarded<QSet<QString>> m_parents;
};

ScratchParentsInUse &scratchParentsInUse()
{
    static ScratchParentsInUse parents;
    return parents;
}

SQLiteError scratchError(const char *verb, const QString &folder, int errorNumber)
{
    return SQLiteError(QStringLiteral("snapshot"), SQLITE_CANTOPEN,
                       QStringLiteral("cannot ") + QLatin1StringView(verb) + QStringLiteral(" the scratch folder ")
                           + folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)),
                       SQLiteError::Kind::Recovery);
}

// The copy failed for want of room where it was written, not because of the source.
bool isOutOfSpace(int errorNumber)
{
    return errorNumber == ENOSPC || errorNumber == EDQUOT || errorNumber == EFBIG;
}

SQLiteError notRegularFile(const QString &path)
{
    return SQLiteError(QStringLiteral("open"), SQLITE_CANTOPEN,
                       lastPathComponent(path) + QStringLiteral(" is not a regular file"), SQLiteError::Kind::Failed);
}

// The library opens the sidecars as they are, never through a link, and would wait for good on a FIFO; a copy that
// followed a link to a device would never end. Anything but a regular file beside the database makes it unreadable.
std::optional<SQLiteError> irregularSidecar(const QString &path)
{
    for (const QString &suffix : {kWalSuffix, kShmSuffix, kJournalSuffix}) {
        struct stat status {};
        if (::lstat(encoded(path + suffix).constData(), &status) == 0) {
            if (!S_ISREG(status.st_mode))
                return notRegularFile(path + suffix);
        } else if (errno != ENOENT) {
            return SQLiteError::fileError(path + suffix, errno);
        }
    }
    return std::nullopt;
}

// The library opens the file that a link to a database leads to, and looks for the sidecars beside that file: the
// read does the same. A path that cannot be resolved is read as it is, and reported as it is found.
QString resolvedPath(const QString &path)
{
    char *const resolved = ::realpath(encoded(path).constData(), nullptr);
    if (!resolved)
        return path;
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

} // namespace

int SQLiteSnapshot::copyFile(const QString &source, const QString &destination)
{
    // Never through a link, which the library does not follow either (a database reached through one is read by the
    // path it leads to), and only a regular file: a FIFO or a device would be copied without end.
    auto opened = openRegularFileErrno(source, Links::Refuse);
    if (!opened)
        return opened.error();
    const FileDescriptor input = std::move(opened->descriptor);
    // What is appended meanwhile belongs to a later state, which the fingerprints notice; the size as the file was
    // opened also bounds one that would grow as fast as it is copied.
    qint64 left = opened->status.st_size;
    const FileDescriptor output(
        ::open(encoded(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!output.isOpen())
        return errno;

    // copy_file_range lets the file system share or clone extents; not every file system offers it.
    bool kernelCopy = true;
    while (kernelCopy && left > 0) {
        const ssize_t copied = ::copy_file_range(input.get(), nullptr, output.get(), nullptr,
                                                 size_t(std::min<qint64>(left, qint64(1) << 30)), 0);
        if (copied == 0)
            return 0;
        if (copied > 0) {
            left -= copied;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        kernelCopy = false;
    }

    constexpr qint64 kBufferLength = 1 << 16;
    std::unique_ptr<char[]> buffer(new char[kBufferLength]);
    while (left > 0) {
        const ssize_t count = readSome(input.get(), buffer.get(), size_t(std::min(left, kBufferLength)));
        if (count < 0)
            return errno;
        if (count == 0)
            return 0;
        if (!writeAll(output.get(), QByteArrayView(buffer.get(), qsizetype(count))))
            return errno;
        left -= count;
    }
    return 0;
}

namespace {

SQLiteError copyError(const QString &source, int errorNumber)
{
    const bool denied = errorNumber == EACCES || errorNumber == EPERM;
    return SQLiteError(QStringLiteral("snapshot"), SQLITE_IOERR,
                       QStringLiteral("copying for recovery failed: ") + lastPathComponent(source)
                           + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)),
                       denied ? SQLiteError::Kind::Permission : SQLiteError::Kind::Recovery);
}

using Operation = std::function<std::optional<SQLiteError>(sqlite3 *)>;

// The busy handler of a connection: waits for another connection's lock while the database's files show its
// writer at work, up to kBusyTimeout for each lock, and gives up once they have stood still for kStillFor.
class LockWait {
public:
    explicit LockWait(const QString &path) : m_path(path) {}

    static int handle(void *wait, int attempt)
    {
        auto &self = *static_cast<LockWait *>(wait);
        if (self.keepWaiting(attempt))
            return 1;
        self.m_gaveUp = true;
        return 0;
    }

    // Whether a statement of the connection failed for a lock: the operation may have taken the failure for an
    // answer (no rows, a part left out) rather than passing it on.
    [[nodiscard]] bool gaveUp() const { return m_gaveUp; }

private:
    using Stamps = std::array<std::optional<SQLiteSnapshot::Fingerprint::Stamp>, 3>;

    // The status of the database and of the sidecars its writer changes. Nothing is opened: closing a descriptor
    // of the database would drop every lock this process holds on it, those of the connection waiting included.
    [[nodiscard]] Stamps stamps() const
    {
        Stamps stamps;
        const QString paths[] = {m_path, m_path + kWalSuffix, m_path + kJournalSuffix};
        for (size_t index = 0; index < stamps.size(); ++index) {
            struct stat status {};
            if (::stat(encoded(paths[index]).constData(), &status) == 0)
                stamps[index] = stampOf(status);
        }
        return stamps;
    }

    bool keepWaiting(int attempt)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point now = Clock::now();
        Stamps seen = stamps();
        // The count starts again at each lock the connection waits for.
        if (attempt == 0) {
            m_start = now;
            m_changed = now;
        } else if (seen != m_seen) {
            m_changed = now;
        }
        m_seen = seen;
        const auto waited = now - m_start;
        if (!seen[0] || waited >= kBusyTimeout || now - m_changed >= kStillFor)
            return false;
        // As the library's own busy handler: short sleeps first, for a lock held a moment.
        static constexpr int kSleeps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        const std::chrono::milliseconds sleep{kSleeps[std::min(size_t(attempt), std::size(kSleeps) - 1)]};
        std::this_thread::sleep_for(std::min<Clock::duration>(sleep, kBusyTimeout - waited));
        return true;
    }

    const QString &m_path;
    bool m_gaveUp = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_changed;
    Stamps m_seen;
};

struct Attempt {
    std::optional<SQLiteError> failure;
    bool connectionFailed = false; // the open or the probe failed, not the operation
    bool lockedOut = false;        // another connection's lock failed a statement of the operation
    bool changeRefused = false;    // the file layer refused a change that the library would have made to a file
};

// Runs the operation on a connection to the database at path, opened by name (its path or a URI) with flags,
// through the file layer named `layer` (none: the default one).
Attempt runOnConnection(const QString &path, const QByteArray &name, int flags, const char *layer,
                        const Operation &operation)
{
    LockWait lockWait(path); // outlives the connection, which calls it
    const std::uint64_t refusalsBefore = SQLiteReadOnlyFileLayer::refusalsOnThisThread();
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(name.constData(), &raw, flags, layer);
    const Connection db(raw);
    if (opened != SQLITE_OK || !raw) {
        const int code = raw ? sqlite3_extended_errcode(raw) : (opened != SQLITE_OK ? opened : SQLITE_NOMEM);
        return {SQLiteError(QStringLiteral("open"), code, raw), true, false, false};
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_handler(raw, &LockWait::handle, &lockWait);
    const int probed = sqlite3_exec(raw, kProbe, nullptr, nullptr, nullptr);
    if (probed != SQLITE_OK)
        return {SQLiteError(QStringLiteral("probe"), probed, raw), true, false, false};
    std::optional<SQLiteError> failure = operation(raw);
    const bool lockedOut = lockWait.gaveUp() || (failure && failure->kind == SQLiteError::Kind::Busy);
    const bool changeRefused = SQLiteReadOnlyFileLayer::refusalsOnThisThread() != refusalsBefore;
    return {std::move(failure), false, lockedOut, changeRefused};
}

// The library takes a log beside a database it finds empty for the leftover of an earlier database of that name,
// and removes it (a file of one byte counts as empty). A main file emptied or cut short beside its log (a copy
// caught half-way, a crash) lacks nothing that the log holds: lengthened to a header of zeros, the copy is read
// as its log has it.
void keepLogOfShortDatabase(const QString &copy)
{
    struct stat status {};
    if (::stat(encoded(copy).constData(), &status) != 0 || status.st_size >= kDatabaseHeaderLength
        || !exists(copy + kWalSuffix))
        return;
    (void)!::truncate(encoded(copy).constData(), kDatabaseHeaderLength); // else the copy reads as empty
}

std::optional<SQLiteError> readCopy(const SQLiteSharedCopies::Lease &copy, const Operation &operation,
                                    const std::optional<SQLiteError> &earlier)
{
    // A shared copy has its log applied and changes no more: each read opens it read-only and takes no lock. A copy
    // of this read alone is opened read-write by plain path, so that the library applies the copied log to it.
    Attempt attempt =
        copy.isShared()
            ? runOnConnection(copy.path(), encoded(SQLiteSnapshot::uri(copy.path(), QStringLiteral("mode=ro&immutable=1"))),
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr, operation)
            : runOnConnection(copy.path(), encoded(copy.path()), SQLITE_OPEN_READWRITE, nullptr, operation);
    if (!attempt.failure || !attempt.connectionFailed)
        return std::move(attempt.failure);
    const SQLiteError &failure = *attempt.failure;
    return SQLiteError(QStringLiteral("recover"), failure.code,
                       earlier ? earlier->message + QStringLiteral("; then ") + failure.message : failure.message,
                       SQLiteError::Kind::Recovery);
}

// The reads of a database whose files stand still share its copy, made by the first of them.
std::optional<SQLiteError> readCopy(const QString &path, const Operation &operation,
                                    const std::optional<SQLiteError> &earlier)
{
    const auto copy = SQLiteSharedCopies::shared().take(path, [&]() -> Result<SQLiteSnapshot, SQLiteError> {
        auto snapshot = SQLiteSnapshot::copy(path);
        if (snapshot)
            keepLogOfShortDatabase(snapshot->path);
        return snapshot;
    });
    if (!copy)
        return copy.error();
    return readCopy(*copy, operation, earlier);
}

QString quotedIdentifier(QStringView name)
{
    QString quoted = name.toString();
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

int SQLiteRow::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

std::optional<std::string_view> SQLiteRow::text(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    // The text first, then its length: asking in the other order could measure a value before conversion.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    const int length = sqlite3_column_bytes(m_statement, column);
    if (!bytes)
        return std::string_view();
    return std::string_view(bytes, size_t(length));
}

std::optional<QString> SQLiteRow::string(int column) const
{
    const auto bytes = text(column);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(bytes->data(), qsizetype(bytes->size()));
}

std::optional<double> SQLiteRow::number(int column) const
{
    const auto bytes = text(column);
    if (!bytes || bytes->empty())
        return std::nullopt;
    double value = 0;
    const char *const end = bytes->data() + bytes->size();
    const auto [stop, error] = std::from_chars(bytes->data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

Result<SQLiteSnapshot::Fingerprint, SQLiteError> SQLiteSnapshot::Fingerprint::make(const QString &path)
{
    Fingerprint fingerprint;
    struct stat status {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return SQLiteError::fileError(path, errno);
    fingerprint.database = stampOf(status);

    for (const QString &suffix : {kWalSuffix, kJournalSuffix}) {
        if (::stat(encoded(path + suffix).constData(), &status) == 0) {
            fingerprint.sidecar = stampOf(status);
            fingerprint.sidecarSuffix = suffix;
            break;
        }
        if (errno != ENOENT)
            return SQLiteError::fileError(path + suffix, errno);
    }

    fingerprint.content.sizes = {fingerprint.database.size,
                                 fingerprint.sidecar ? std::optional(fingerprint.sidecar->size) : std::nullopt};
    auto databaseHeader = readHeader(path, kDatabaseHeaderLength);
    if (!databaseHeader)
        return SQLiteError::fileError(path, databaseHeader.error());
    fingerprint.content.headers[0] = std::move(databaseHeader).value();
    if (fingerprint.sidecarSuffix == kWalSuffix) {
        auto walHeader = readHeader(path + kWalSuffix, kWalHeaderLength);
        // A log that vanished since its status call (its writer closed) leaves an empty header, and the
        // next fingerprint, without the sidecar, will differ from this one.
        if (walHeader)
            fingerprint.content.headers[1] = std::move(walHeader).value();
        else if (walHeader.error() != ENOENT)
            return SQLiteError::fileError(path + kWalSuffix, walHeader.error());
    }
    return fingerprint;
}

Result<SQLiteSnapshot::OpeningMode, SQLiteError> SQLiteSnapshot::classify(const QString &path)
{
    unsigned char header[kHeaderLength];
    ssize_t count;
    {
        // The library would block opening a FIFO or a device; only a regular file can be a database. Anything else
        // is not opened at all: opening a device may act on it.
        struct stat status {};
        if (::stat(encoded(path).constData(), &status) != 0)
            return SQLiteError::fileError(path, errno);
        if (!S_ISREG(status.st_mode))
            return notRegularFile(path);
        const auto file = openRegularFileErrno(path);
        if (!file) {
            const bool regular = file.error() != EINVAL && file.error() != EISDIR; // else it changed since
            return regular ? SQLiteError::fileError(path, file.error()) : notRegularFile(path);
        }
        count = readSome(file->descriptor.get(), reinterpret_cast<char *>(header), sizeof header);
        if (count < 0)
            return SQLiteError::fileError(path, errno);
    }
    if (auto irregular = irregularSidecar(path))
        return *std::move(irregular);
    // Opened in place, a database that the library finds empty has the log beside it removed, read-only
    // connection or not. A file too short to hold a header holds nothing to read in place: it is read from a
    // copy, whatever lies beside it now, since a log may come between this look and the library's.
    if (count < kHeaderLength)
        return OpeningMode::CopyForRecovery;
    // Bytes 18 and 19 are the write and read format versions; 2 means write-ahead log.
    if (header[18] != 2 && header[19] != 2)
        return OpeningMode::ReadOnly;

    struct stat wal {};
    const bool hasWal = ::stat(encoded(path + kWalSuffix).constData(), &wal) == 0;
    // A log with its shared-memory index means a connection has the database open, however empty the log
    // is: read it as one more reader, never with the immutable promise that the writer may break. (Without
    // a log a read-only connection would create one, so a stray index alone does not count.)
    if (hasWal && exists(path + kShmSuffix))
        return OpeningMode::ReadOnly;
    if (!hasWal || wal.st_size <= 0)
        return OpeningMode::Immutable;
    // A log without its index is what a crashed writer leaves: only a writable copy can replay it.
    return OpeningMode::CopyForRecovery;
}

QString SQLiteSnapshot::uri(const QString &path, QStringView query)
{
    const QByteArray bytes = encoded(path);
    QByteArray text = "file:";
    // "file://x" would name a host: an empty authority keeps a path that starts with "//" a path.
    if (bytes.startsWith("//"))
        text += "//";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        if (isURLPathByte(byte)) {
            text += character;
        } else {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 0xf];
        }
    }
    text += '?';
    return QString::fromLatin1(text).append(query);
}

Result<SQLiteSnapshot, SQLiteError> SQLiteSnapshot::copy(const QString &path)
{
    return copy(path, scratchParents(), &copyFile);
}

Result<SQLiteSnapshot, SQLiteError> SQLiteSnapshot::copy(const QString &path, std::span<const QString> parents,
                                                        FileCopier copier)
{
    std::optional<SQLiteError> outOfSpace;
    // The runtime folder is a memory file system capped at a fraction of memory: a large database that does
    // not fit there is copied to the disk instead.
    for (const QString &parent : parents) {
        bool noRoom = false;
        auto copied = copyInto(path, parent, copier, noRoom);
        if (copied || !noRoom)
            return copied;
        outOfSpace = std::move(copied).error();
    }
    if (outOfSpace)
        return *outOfSpace;
    return scratchError("find", QStringLiteral("(none)"), ENOENT);
}

Result<SQLiteSnapshot, SQLiteError> SQLiteSnapshot::copyInto(const QString &path, const QString &parent,
                                                            FileCopier copier, bool &outOfSpace)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto folder = makeScratchFolder(parent);
        if (!folder)
            return folder.error();
        SQLiteSnapshot snapshot{*folder + u'/' + lastPathComponent(path), *folder};

        const auto before = Fingerprint::make(path);
        if (!before) {
            snapshot.remove();
            return before.error();
        }
        const auto copyOne = [&](const QString &from, const QString &to) -> std::optional<SQLiteError> {
            const int error = copier(from, to);
            if (!error)
                return std::nullopt;
            snapshot.remove();
            outOfSpace = isOutOfSpace(error);
            return copyError(from, error);
        };
        if (before->sidecarSuffix) {
            if (auto failed = copyOne(path + *before->sidecarSuffix, snapshot.path + *before->sidecarSuffix))
                return *failed;
        }
        if (auto failed = copyOne(path, snapshot.path))
            return *failed;
        const auto after = Fingerprint::make(path);
        if (!after) {
            snapshot.remove();
            return after.error();
        }
        if (*after == *before) {
            const auto copied = Fingerprint::make(snapshot.path);
            if (!copied) {
                snapshot.remove();
                return copied.error();
            }
            if (copied->content == before->content) {
                ::chmod(encoded(snapshot.path).constData(), 0600);
                if (before->sidecarSuffix)
                    ::chmod(encoded(snapshot.path + *before->sidecarSuffix).constData(), 0600);
                return snapshot;
            }
        }
        snapshot.remove();
    }
    return SQLiteError(QStringLiteral("snapshot"), SQLITE_BUSY,
                       QStringLiteral("the database kept changing while it was copied"), SQLiteError::Kind::Busy);
}

QString SQLiteSnapshot::scratchParent()
{
    return scratchParents().front();
}

QStringList SQLiteSnapshot::scratchParents()
{
    return PrivateFolder::temporaryParents(QStringLiteral("Kestrune-SQLite"));
}

Result<QString, SQLiteError> SQLiteSnapshot::makeScratchFolder()
{
    return makeScratchFolder(scratchParent());
}

Result<QString, SQLiteError> SQLiteSnapshot::makeScratchFolder(const QString &parent)
{
    const QByteArray parentBytes = encoded(parent);
    // Another process of ours that ends may remove the parent, empty, between its making and the copy's
    // folder: the second attempt makes it again.
    for (int attempt = 0;; ++attempt) {
        if (const auto problem = PrivateFolder::make(parent)) {
            switch (problem->step) {
            case PrivateFolder::Problem::Step::Create: return scratchError("create", parent, problem->error);
            case PrivateFolder::Problem::Step::Use:
                return scratchError("use (not a folder of ours)", parent, problem->error);
            case PrivateFolder::Problem::Step::Restrict: return scratchError("restrict", parent, problem->error);
            }
        }
        if (scratchParentsInUse().add(parent))
            sweepScratchFolder(parent, Date::now());

        QByteArray folderTemplate = parentBytes + "/copy.XXXXXX";
        if (::mkdtemp(folderTemplate.data()))
            return QFile::decodeName(folderTemplate);
        if (errno != ENOENT || attempt > 0)
            return scratchError("create", parent, errno);
    }
}

void SQLiteSnapshot::removeEmptyScratchParents()
{
    scratchParentsInUse().removeEmpty();
}

void SQLiteSnapshot::sweepScratchFolder(const QString &parent, Date now)
{
    DIR *directory = ::opendir(encoded(parent).constData());
    if (!directory)
        return;
    QStringList expired;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct statx status {};
        double created = -std::numeric_limits<double>::infinity();
        if (::statx(::dirfd(directory), entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) == 0) {
            // Not every file system records a birth time; the last change of the folder is the next best.
            if (status.stx_mask & STATX_BTIME)
                created = double(status.stx_btime.tv_sec) + status.stx_btime.tv_nsec / 1e9;
            else if (status.stx_mask & STATX_MTIME)
                created = double(status.stx_mtime.tv_sec) + status.stx_mtime.tv_nsec / 1e9;
        }
        if (now.secondsSince1970() - created > kScratchLifetimeSeconds)
            expired.append(parent + u'/' + QFile::decodeName(entry->d_name));
    }
    ::closedir(directory);
    for (const QString &path : expired)
        removeTree(path);
}

void SQLiteSnapshot::remove() const
{
    if (!folder.isEmpty())
        removeTree(folder);
}

std::optional<SQLiteError> SQLiteSnapshot::readErased(const QString &given, const ErasedOperation &operation)
{
    // Before any connection of the process opens: making the layer installs what guards the system calls of all.
    const char *const layer = SQLiteReadOnlyFileLayer::name();
    // Once, so that the look, the library's opening and the copy meet the same files.
    const QString path = resolvedPath(given);
    // SQLite allocates a value whole before its length can be asked: a database this large may hold a document
    // this large.
    LargeLoad::willHold(QFileInfo(path).size());
    for (int attemptsLeft = kAttempts;;) {
        const auto mode = classify(path);
        if (!mode)
            return mode.error();
        // A database that a read had to copy, still as it was copied, is read from that copy: it holds what the
        // database does, and the lock that sent the read there (held by an agent for good, or taken again and again)
        // would cost each read its wait before the copy.
        if (const auto copy = SQLiteSharedCopies::shared().current(path))
            return readCopy(*copy, operation, std::nullopt);
        switch (*mode) {
        case OpeningMode::ReadOnly: {
            Attempt attempt = runOnConnection(path, encoded(uri(path, QStringLiteral("mode=ro&readonly_shm=1"))),
                                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, layer, operation);
            // A lock met by any statement, not only by the opening, sends the read to the copy, which no one
            // locks: the operation runs again there. So does a change that the file layer refused: the files
            // changed, since they were classified, into a layout that the library alters when it meets it (a main
            // file emptied beside its log), and the copy, which is ours, may be altered.
            if (attempt.connectionFailed || attempt.lockedOut || attempt.changeRefused)
                return readCopy(path, operation, attempt.failure);
            return std::move(attempt.failure);
        }
        case OpeningMode::Immutable: {
            const auto before = Fingerprint::make(path);
            if (!before)
                return before.error();
            Attempt attempt = runOnConnection(path, encoded(uri(path, QStringLiteral("mode=ro&immutable=1"))),
                                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, layer, operation);
            const auto after = Fingerprint::make(path);
            if (!after)
                return after.error();
            if (*before == *after)
                return std::move(attempt.failure);
            if (--attemptsLeft > 0)
                continue;
            return SQLiteError(QStringLiteral("read"), SQLITE_BUSY,
                               QStringLiteral("the database kept changing while it was read"), SQLiteError::Kind::Busy);
        }
        case OpeningMode::CopyForRecovery:
            return readCopy(path, operation, std::nullopt);
        }
        Q_UNREACHABLE();
    }
}

Result<SQLiteSnapshot::Rows, SQLiteError> SQLiteSnapshot::read(const QString &path, std::string_view sql,
                                                              const QStringList &bindings)
{
    return read(path, [&](sqlite3 *db) { return rows(db, sql, bindings); });
}

Result<SQLiteSnapshot::Rows, SQLiteError> SQLiteSnapshot::rows(sqlite3 *db, std::string_view sql,
                                                              const QStringList &bindings)
{
    Rows result;
    int columns = -1;
    auto failure = forEachRow(db, sql, bindings, [&](const SQLiteRow &row) {
        if (columns < 0)
            columns = row.columnCount();
        Row &cells = result.emplace_back();
        cells.reserve(size_t(columns));
        for (int column = 0; column < columns; ++column)
            cells.push_back(row.string(column));
    });
    if (failure)
        return std::move(*failure);
    return result;
}

std::optional<SQLiteError> SQLiteSnapshot::forEachRow(sqlite3 *db, std::string_view sql, const QStringList &bindings,
                                                      const std::function<void(const SQLiteRow &)> &visit)
{
    sqlite3_stmt *raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &raw, nullptr);
    const Statement statement(raw);
    if (prepared != SQLITE_OK)
        return SQLiteError(QStringLiteral("prepare"), prepared, db);
    if (!raw)
        return SQLiteError(QStringLiteral("prepare"), SQLITE_MISUSE, QStringLiteral("the SQL text holds no statement"),
                           SQLiteError::Kind::Failed);
    for (qsizetype index = 0; index < bindings.size(); ++index) {
        const QByteArray text = bindings[index].toUtf8();
        const int bound = sqlite3_bind_text(raw, int(index + 1), text.constData(), int(text.size()), SQLITE_TRANSIENT);
        if (bound != SQLITE_OK)
            return SQLiteError(QStringLiteral("bind"), bound, db);
    }

    const SQLiteRow row(raw);
    for (;;) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE)
            return std::nullopt;
        if (stepped != SQLITE_ROW)
            return SQLiteError(QStringLiteral("step"), stepped, db);
        visit(row);
    }
}

Result<std::optional<QByteArray>, SQLiteError> SQLiteSnapshot::value(sqlite3 *db, QStringView table, const QString &key)
{
    // Callers pass fixed table names; quoting keeps any other name a name.
    const QByteArray sql = "SELECT value FROM " + quotedIdentifier(table).toUtf8() + " WHERE key = ?";
    sqlite3_stmt *raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr);
    const Statement statement(raw);
    if (prepared != SQLITE_OK || !raw)
        return SQLiteError(QStringLiteral("prepare"), prepared, db);
    const QByteArray keyText = key.toUtf8();
    const int bound = sqlite3_bind_text(raw, 1, keyText.constData(), int(keyText.size()), SQLITE_TRANSIENT);
    if (bound != SQLITE_OK)
        return SQLiteError(QStringLiteral("bind"), bound, db);

    std::optional<QByteArray> found;
    for (;;) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE)
            return found;
        if (stepped != SQLITE_ROW)
            return SQLiteError(QStringLiteral("step"), stepped, db);
        if (found || sqlite3_column_type(raw, 0) == SQLITE_NULL)
            continue;
        // Blob first: asking for the text first could convert the value in place.
        const void *bytes = sqlite3_column_blob(raw, 0);
        const int size = sqlite3_column_bytes(raw, 0);
        LargeLoad::willHold(size);
        // One copy, with the JSON parser's padding: the values read this way are JSON documents, often large.
        QByteArray value;
        value.reserve(qsizetype(size) + qsizetype(json::kPadding));
        value.append(static_cast<const char *>(bytes), size);
        found = std::move(value);
    }
}

Result<std::optional<QByteArray>, SQLiteError> SQLiteSnapshot::value(const QString &path, QStringView table,
                                                                     const QString &key)
{
    return read(path, [&](sqlite3 *db) { return value(db, table, key); });
}

} // namespace kestrune
