/*
 * Keeps the text of chats on disk for searching, each as a pair of files: the text as written and
 * a lowered copy of equal length. A manifest of records says which pair belongs to which chat and
 * how many of its bytes count. A writer first makes the files, with writeNewFiles or with
 * trimFilesForAppend and then appendToFiles, and then calls commit, which updates the records and
 * the cached entries under the state lock and schedules a delayed save of the manifest. Only the
 * process that holds the lock file writes here; another one reads the manifest and keeps the texts
 * it commits in memory.
 */
#include "search/content_search_index.h"

#include "base/background_work.h"
#include "base/blocking_pool.h"
#include "base/delay_timer.h"
#include "base/pool_task.h"
#include "model/text_folding.h"
#include "model/text_helpers.h"
#include "search/search_indexer.h"
#include "store/atomic_file.h"
#include "store/cache_folder.h"
#include "store/file_descriptor.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QString kManifestName = QStringLiteral("manifest.json");
const QString kLockName = QStringLiteral("lock");

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates a file that must not exist yet, private from the start, with the bytes; removes it again on failure.
bool writeExclusive(const QString &path, QByteArrayView bytes)
{
    const QByteArray native = nativePath(path);
    const int descriptor = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    // The mode given to open is narrowed by the umask, so fchmod sets exactly 0600 whatever the
    // umask is.
    bool ok = ::fchmod(descriptor, 0600) == 0 && writeAll(descriptor, bytes);
    // close comes first in the expression so that it runs even after a failed write; its own
    // failure counts too, as some file systems report a write error only there.
    ok = ::close(descriptor) == 0 && ok;
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

// Overwrites from offset on and leaves any bytes after the written ones in place. Without O_CREAT
// an absent file is a failure, not a new file with a hole at its start.
bool writeAt(const QString &path, QByteArrayView bytes, qint64 offset)
{
    FileDescriptor file(::open(nativePath(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.isOpen())
        return false;
    if (::lseek(file.get(), off_t(offset), SEEK_SET) != off_t(offset))
        return false;
    return writeAll(file.get(), bytes);
}

// The size of the regular file (never a link's target), or -1 when there is none.
qint64 fileSize(const QString &path)
{
    struct stat status {};
    if (::lstat(nativePath(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return qint64(status.st_size);
}

// ftruncate would also lengthen a file, filling it with zeros, so callers must check first that
// the file is longer than length.
bool truncateFile(const QString &path, qint64 length)
{
    FileDescriptor file(::open(nativePath(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    return file.isOpen() && ::ftruncate(file.get(), off_t(length)) == 0;
}

// Why the folder cannot hold the index, in words that follow its path.
QString folderProblem(const QString &path)
{
    // Looks at the path afresh with lstat, which describes a link itself rather than its target.
    // The tests run from the most basic to the most specific, so the last return is left for a
    // real folder of our own.
    struct stat status {};
    if (::lstat(nativePath(path).constData(), &status) != 0)
        return QStringLiteral("cannot be made: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("is not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    return QStringLiteral("cannot be made private");
}

// The constructor copies the bytes, so lowering in place leaves the caller's text alone. The rest
// of the index counts on the result having as many bytes as the input: one length and one offset
// serve both files of a pair.
QByteArray loweredCopy(QByteArrayView text)
{
    QByteArray lowered(text.data(), text.size());
    TextFolding::lowerInPlace(lowered);
    return lowered;
}

} // namespace

ContentSearchIndex::Entry::Entry(Date modified, Date builtAt, SharedBytes original, SharedBytes lowered)
    : modified(modified), builtAt(builtAt), original(std::move(original)), lowered(std::move(lowered))
{
}

ContentSearchIndex::Entry::Entry(QByteArray text, Date modified, Date builtAt)
    : modified(modified), builtAt(builtAt), lowered(SharedBytes(loweredCopy(text)))
{
    // Moved here and not in the initializer list, because loweredCopy must read the text before it
    // is moved away.
    original = SharedBytes(std::move(text));
}

// Stores or replaces an entry. Mapped entries are also listed in mappedOrder, least recently used
// first, with mappedPositions holding each key's place in that list; the two must change together.
void ContentSearchIndex::State::cache(const SessionKey &key, Entry entry, bool mapped)
{
    entries.insert_or_assign(key, std::move(entry));
    const auto position = mappedPositions.find(key);
    // An entry held in memory leaves the list and so is never evicted by the limit: it has no
    // files of ours to be loaded from again.
    if (!mapped) {
        if (position != mappedPositions.end()) {
            mappedOrder.erase(position->second);
            mappedPositions.erase(position);
        }
        return;
    }
    if (position != mappedPositions.end()) {
        // splice moves the node without copying it, so the iterator kept in mappedPositions stays
        // valid.
        mappedOrder.splice(mappedOrder.end(), mappedOrder, position->second);
        return;
    }
    mappedPositions.emplace(key, mappedOrder.insert(mappedOrder.end(), key));
    // Evicts from the front until the limit holds. The key is read from the list node itself, so
    // pop_front has to come last.
    while (qsizetype(mappedOrder.size()) > kMappedEntryLimit) {
        entries.erase(mappedOrder.front());
        mappedPositions.erase(mappedOrder.front());
        mappedOrder.pop_front();
    }
}

void ContentSearchIndex::State::uncache(const SessionKey &key)
{
    entries.erase(key);
    if (const auto position = mappedPositions.find(key); position != mappedPositions.end()) {
        mappedOrder.erase(position->second);
        mappedPositions.erase(position);
    }
}

// Null when the key has no entry. A hit on a mapped entry moves it to the end of the list, away
// from eviction. The pointer is good only while the state lock is held, since a later cache or
// uncache can erase the entry.
const ContentSearchIndex::Entry *ContentSearchIndex::State::cached(const SessionKey &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return nullptr;
    if (const auto position = mappedPositions.find(key); position != mappedPositions.end())
        mappedOrder.splice(mappedOrder.end(), mappedOrder, position->second);
    return &found->second;
}

ContentSearchIndex &ContentSearchIndex::shared()
{
    // Never released: the index lives, and keeps its lock, until the process ends.
    static const std::shared_ptr<ContentSearchIndex> *const index = [] {
        auto *created = new std::shared_ptr<ContentSearchIndex>(create(SearchIndexer::indexDirectory()));
        if (!(*created)->problem().isEmpty())
            qWarning("%s", qUtf8Printable((*created)->problem()));
        return created;
    }();
    return **index;
}

// Construction touches no disk; open does that afterwards. The index has to be owned by a
// shared_ptr, because scheduleSave takes a weak pointer to it.
std::shared_ptr<ContentSearchIndex> ContentSearchIndex::create(std::optional<QString> directory, Options options)
{
    auto index = std::make_shared<ContentSearchIndex>(Passkey{}, std::move(directory), std::move(options));
    index->open();
    return index;
}

ContentSearchIndex::ContentSearchIndex(Passkey, std::optional<QString> directory, Options options)
    : m_directory(std::move(directory))
    , m_now(options.now ? std::move(options.now) : Clock(&Date::now))
    , m_schedule(options.schedule ? std::move(options.schedule) : Scheduler([](double seconds, std::function<void()> task) {
        // The timer only passes the task on to the blocking pool, so encoding and writing the
        // manifest does not hold up other timers.
        DelayTimer::shared().after(seconds, [task = std::move(task)]() mutable {
            startTask(blockingPool(), std::move(task));
        });
    }))
    , m_saveProbe(std::move(options.saveProbe))
{
}

// Closing the descriptor also gives up the flock, after which another process can become the
// writer.
ContentSearchIndex::~ContentSearchIndex()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

// Ends in one of three states: no folder (nothing on disk is used), a folder without the lock
// (read only), or a folder with the lock (writable). The lock is taken before the manifest is
// read, so that the cleaning up that follows is done by the one writer.
void ContentSearchIndex::open()
{
    if (!m_directory)
        return;
    // Every chat's text is written here: a folder that is a link or another user's could hand it to someone else,
    // and wiping it could delete their files.
    if (!CacheFolder::ensureOwnPrivate(*m_directory)) {
        m_problem = QStringLiteral("the search index folder %1 %2: searching without an index")
                        .arg(*m_directory, folderProblem(*m_directory));
        // With the folder unset, the methods that touch files return early, and pathOf must not be
        // called.
        m_directory.reset();
        return;
    }

    const QString lockPath = *m_directory + u'/' + kLockName;
    m_lockDescriptor = ::open(nativePath(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockDescriptor >= 0) {
        // LOCK_NB makes this fail at once instead of waiting while another process holds the lock;
        // the index is then read only, and no problem is reported.
        m_isWritable = ::flock(m_lockDescriptor, LOCK_EX | LOCK_NB) == 0;
    } else {
        const QString reason = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                              : QString::fromLocal8Bit(std::strerror(errno));
        m_problem = QStringLiteral("cannot open the search index's lock file %1: %2").arg(lockPath, reason);
    }

    // Read with read(): a manifest is small, and a damaged one must not be able to hurt us.
    std::optional<Manifest> manifest;
    // The limit is 256 times 2^20 bytes, which is 268,435,456.
    if (const auto bytes = readWholeFile(*m_directory + u'/' + kManifestName, qint64(256) << 20, Links::Refuse)) {
        manifest = Manifest::decode(*bytes);
        // A manifest of another format version counts as none: the writer then wipes the pairs and
        // starts empty.
        if (manifest && manifest->version != kFormatVersion)
            manifest.reset();
    }
    if (manifest) {
        m_state.withLock([&](State &state) { state.manifest = std::move(*manifest); });
        if (m_isWritable)
            removeOrphans();
        return;
    }
    if (m_isWritable)
        wipe();
}

// The manifest goes first, so a wipe cut short leaves pairs that nothing names rather than a
// manifest naming deleted files.
void ContentSearchIndex::wipe()
{
    ::unlink(nativePath(*m_directory + u'/' + kManifestName).constData());
    const QStringList names = QDir(*m_directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const auto &name : names) {
        if (isPairFileName(name))
            ::unlink(nativePath(*m_directory + u'/' + name).constData());
    }
}

// Deletes pairs that no record names, such as those written just before a process ended without
// saving its manifest. Only the lock holder may call it, as another process's new pair is also
// unnamed until its manifest is saved.
void ContentSearchIndex::removeOrphans()
{
    const auto stems = m_state.withLock([](const State &state) {
        QSet<QString> named;
        for (const auto &record : state.manifest.records)
            named.insert(record.file);
        return named;
    });
    const QStringList names = QDir(*m_directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const auto &name : names) {
        // Both extensions take four characters with their dot, so "abc.txt" and "abc.low" both
        // give the stem "abc".
        if (isPairFileName(name) && !stems.contains(name.left(name.size() - 4)))
            ::unlink(nativePath(*m_directory + u'/' + name).constData());
    }
}

QString ContentSearchIndex::pathOf(const QString &stem, const char *extension) const
{
    return *m_directory + u'/' + stem + u'.' + QLatin1String(extension);
}

ContentSearchIndex::Manifest ContentSearchIndex::manifest() const
{
    return m_state.withLock([](const State &state) { return state.manifest; });
}

std::vector<QString> ContentSearchIndex::retired() const
{
    return m_state.withLock([](const State &state) { return state.retired; });
}

// False from the moment a save takes its copy, before the bytes are on disk; a failed encoding or
// write makes it true again.
bool ContentSearchIndex::hasUnsavedChanges() const
{
    return m_state.withLock([](const State &state) { return state.manifestDirty; });
}

// Writes a fresh pair and returns its stem, or nothing on failure. No record names the pair until
// the caller passes one to commit.
std::optional<QString> ContentSearchIndex::writeNewFiles(QByteArrayView text, const SessionKey &key)
{
    if (!m_isWritable || !m_directory)
        return std::nullopt;
    const QByteArray lowered = loweredCopy(text);
    // 32 hex digits of the key's hash, a dash, and a random 64-bit number in base 36 (at most 13
    // digits), so 46 characters at most. The random part gives each write new names, which leaves
    // the chat's previous pair untouched until it is retired.
    const QString stem = sha256Hex(key.description()).left(32) + u'-'
                         + QString::number(QRandomGenerator::global()->generate64(), 36);
    const QString textPath = pathOf(stem, "txt");
    if (!writeExclusive(textPath, text))
        return std::nullopt;
    if (!writeExclusive(pathOf(stem, "low"), lowered)) {
        ::unlink(nativePath(textPath).constData());
        return std::nullopt;
    }
    return stem;
}

// Brings both files to exactly the record's length, to be called before appendToFiles. With a
// textLength of 1000, a file of 1200 bytes is cut to 1000, while one of 900, or an absent one
// (size -1), gives false because indexed text is lost.
bool ContentSearchIndex::trimFilesForAppend(const Record &record)
{
    if (!m_isWritable || !m_directory || !isStem(record.file))
        return false;
    for (const char *extension : {"txt", "low"}) {
        const QString path = pathOf(record.file, extension);
        const qint64 size = fileSize(path);
        if (size < record.textLength)
            return false;
        if (size > record.textLength && !truncateFile(path, record.textLength))
            return false;
    }
    return true;
}

// Writes the chunk at the same offset in both files. The new bytes do not count until a record
// with the greater textLength is committed, since readers take only that many.
bool ContentSearchIndex::appendToFiles(QByteArrayView chunk, const QString &stem, qint64 offset)
{
    if (chunk.isEmpty())
        return true;
    if (!m_isWritable || !m_directory || !isStem(stem))
        return false;
    // A failure after the text file was written leaves bytes past the record's length: the next trim cuts them.
    return writeAt(pathOf(stem, "txt"), chunk, offset) && writeAt(pathOf(stem, "low"), loweredCopy(chunk), offset);
}

bool ContentSearchIndex::filesExist(const Record &record) const
{
    if (!m_directory || !isStem(record.file))
        return false;
    return fileSize(pathOf(record.file, "txt")) >= 0 && fileSize(pathOf(record.file, "low")) >= 0;
}

// Longer files pass too, because only the first textLength bytes are read. An empty record needs
// no files, unlike in filesExist.
bool ContentSearchIndex::filesCover(const Record &record) const
{
    if (record.empty)
        return true;
    if (!m_directory || !isStem(record.file))
        return false;
    return fileSize(pathOf(record.file, "txt")) >= record.textLength
           && fileSize(pathOf(record.file, "low")) >= record.textLength;
}

// Makes a record current; its files must be complete by now. The entry is loaded before the state
// lock is taken, so other threads do not wait for the disk.
void ContentSearchIndex::commit(const Record &record, const SessionKey &key, std::optional<QByteArray> text)
{
    std::optional<Entry> cached;
    if (!record.empty) {
        // The writer loads the pair it has just written; without the lock there is no pair of
        // ours, so the given text itself is kept. With neither, the old entry is dropped below so
        // that it cannot answer for the new record.
        if (m_isWritable)
            cached = loadEntry(record);
        else if (text)
            cached.emplace(std::move(*text), Date(record.sourceModified), now());
    }
    const bool mapped = m_isWritable;
    const QString name = key.description();
    m_state.withLock([&](State &state) {
        const auto old = state.manifest.records.constFind(name);
        // After an append the stem is unchanged and nothing is retired. A replaced pair is only
        // noted here, because the manifest on disk still names it until the next save.
        if (old != state.manifest.records.cend() && !old->file.isEmpty() && old->file != record.file)
            state.retired.push_back(old->file);
        state.manifest.records.insert(name, record);
        if (cached)
            state.cache(key, std::move(*cached), mapped);
        else
            state.uncache(key);
        state.manifestDirty = true;
    });
    scheduleSave();
}

void ContentSearchIndex::saveManifest(AtQuit atQuit)
{
    if (!m_isWritable || !m_directory)
        return;
    // Encoding tens of thousands of records takes seconds on a loaded machine, which the quit would wait for: what
    // is left unsaved then the flush at quit saves.
    const auto givesWay = [atQuit] { return atQuit == AtQuit::GiveWay && quitRequested(); };
    // One save at a time, so that an older copy of the manifest cannot replace a newer one.
    std::lock_guard saving(m_saveLock);
    if (givesWay())
        return;
    struct Copy {
        Manifest manifest;
        std::vector<QString> retired;
    };
    const auto copy = m_state.withLock([](State &state) -> std::optional<Copy> {
        // Both flags are cleared under the same lock that takes the copy: a commit after this
        // point marks the manifest dirty again and schedules a save of its own.
        state.saveScheduled = false;
        if (!state.manifestDirty)
            return std::nullopt;
        state.manifestDirty = false;
        return Copy{state.manifest, state.retired};
    });
    if (!copy)
        return;
    const auto failed = [this] { m_state.withLock([](State &state) { state.manifestDirty = true; }); };

    const std::optional<QByteArray> bytes = copy->manifest.encode(givesWay);
    if (!bytes) {
        failed();
        return;
    }
    if (m_saveProbe && !m_saveProbe(SaveStep::Encoded))
        return;
    if (!AtomicFile::write(*m_directory + u'/' + kManifestName, *bytes)) {
        failed();
        return;
    }
    if (m_saveProbe && !m_saveProbe(SaveStep::Replaced))
        return;
    // Stems retired while this save ran stay for the next one: only the manifest after it stops naming them.
    m_state.withLock([&](State &state) {
        // New stems are added at the end, so the copied ones are still at the front: with 2 copied
        // and 3 there now, the first 2 go and the third stays.
        const auto done = std::min(state.retired.size(), copy->retired.size());
        state.retired.erase(state.retired.begin(), state.retired.begin() + qsizetype(done));
    });
    // Deleted only once the new manifest is in place. If the process ends in between, the files
    // are orphans, which the next writer's open removes.
    removeFiles(copy->retired);
}

void ContentSearchIndex::scheduleSave()
{
    if (!m_isWritable)
        return;
    // Commits that come while a save is pending share it: ten of them within the delay lead to one
    // save.
    const bool pending = m_state.withLock([](State &state) { return std::exchange(state.saveScheduled, true); });
    if (pending)
        return;
    // The weak pointer keeps a waiting timer from prolonging the index's life; if the index is
    // gone by then, nothing is done.
    m_schedule(kSaveDelay, [weak = weak_from_this()] {
        if (const auto index = weak.lock())
            index->saveManifest(AtQuit::GiveWay);
    });
}

// Forgets every chat not in keeping, both its record and its cached entry. An empty set therefore
// clears the whole index.
void ContentSearchIndex::prune(const std::unordered_set<SessionKey> &keeping)
{
    if (!m_isWritable)
        return;
    QSet<QString> names;
    names.reserve(qsizetype(keeping.size()));
    for (const auto &key : keeping) {
        // Tens of thousands of names take a while on a loaded machine, and the quit waits for them: it cuts the
        // prune short before it removes anything.
        if (quitRequested())
            return;
        names.insert(key.description());
    }
    std::vector<QString> removed;
    m_state.withLock([&](State &state) {
        for (auto it = state.manifest.records.begin(); it != state.manifest.records.end();) {
            if (names.contains(it.key())) {
                ++it;
                continue;
            }
            removed.push_back(it->file);
            it = state.manifest.records.erase(it);
        }
        // Collected first and erased afterwards, as uncache erases from the very map this loop
        // walks.
        std::vector<SessionKey> forgotten;
        for (const auto &[key, entry] : state.entries) {
            if (!keeping.contains(key))
                forgotten.push_back(key);
        }
        for (const auto &key : forgotten)
            state.uncache(key);
        if (!removed.empty())
            state.manifestDirty = true;
    });
    removeFiles(removed);
    if (!removed.empty())
        scheduleSave();
}

void ContentSearchIndex::removeFiles(std::span<const QString> stems) const
{
    if (!m_directory)
        return;
    for (const auto &stem : stems) {
        // Stems can come from a manifest read from disk, so a string not shaped like a stem is
        // never turned into a path to delete.
        if (!isStem(stem))
            continue;
        ::unlink(nativePath(pathOf(stem, "txt")).constData());
        ::unlink(nativePath(pathOf(stem, "low")).constData());
    }
}

// Gives both texts or nothing. Just the first textLength bytes are taken, so a tail left by a
// failed append does not show up in searches.
std::optional<ContentSearchIndex::Entry> ContentSearchIndex::loadEntry(const Record &record, Load load) const
{
    if (!m_directory || !isStem(record.file))
        return std::nullopt;
    const auto bytesOf = load == Load::Map ? &SharedBytes::mapPrefix : &SharedBytes::readPrefix;
    auto original = bytesOf(pathOf(record.file, "txt"), record.textLength);
    if (!original)
        return std::nullopt;
    auto lowered = bytesOf(pathOf(record.file, "low"), record.textLength);
    if (!lowered)
        return std::nullopt;
    return Entry(Date(record.sourceModified), Date(record.builtAt), std::move(*original), std::move(*lowered));
}

} // namespace kestrune
