#pragma once

#include "base/date.h"
#include "base/guarded.h"
#include "model/agent.h"
#include "model/chat_message.h"
#include "model/session_key.h"
#include "search/shared_bytes.h"
#include "store/jsonl_cursor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrune {

// The full-text copy of every chat that the global search scans, kept in a folder of our own: per session a
// pair of files (the text as written, ".txt", and the same bytes lowered, ".low", of equal length so that an
// offset found in one is valid in the other), a manifest that says which pair holds which session and from
// which state of its source it was built, and the texts loaded so far, mapped into memory. Nothing is
// tokenised: a search is a byte scan of each session's lowered text.
//
// The first running copy of the program that opens a folder holds its lock and writes; any other copy works
// read-only for its whole run (its builds stay in memory). Growing Claude Code and Codex transcripts are
// appended to their pair; every other rebuild writes a new pair, and the old one is deleted only after a
// manifest that no longer names it is on disk, so that a crash at any moment leaves a manifest whose files
// exist.
//
// One process-wide instance (shared()), created on first use; tests make their own with create().
// Thread: any (internally locked; the lock is held only around the in-memory state, never while a file is
// read or written, except for the existence tests of isIndexed).
class ContentSearchIndex final : public std::enable_shared_from_this<ContentSearchIndex> {
    struct Passkey {};

public:
    static constexpr int kFormatVersion = 4;
    // The longest text one message contributes, in UTF-8 bytes.
    static constexpr qsizetype kMessageTextLimit = 65536;
    // Bytes of transcript read per incremental step.
    static constexpr qint64 kTailReadBytes = 8 * 1024 * 1024;
    // An unterminated last line this long after the last change counts as complete.
    static constexpr double kUnfinishedLineWait = 60;
    // The shortest time between two whole rebuilds of a session that keeps changing.
    static constexpr double kRebuildInterval = 30;
    // How long after the first request for it a delayed manifest save runs.
    static constexpr double kSaveDelay = 30;
    // Sessions whose files stay mapped between lookups (two maps each); others are mapped again when asked for.
    static constexpr qsizetype kMappedEntryLimit = 256;
    // Failed builds of one source state after which the session is left alone until its source changes.
    static constexpr int kGiveUpAttempts = 4;

    // One session's record in the manifest. JSON keys are the field names.
    struct Record {
        QString file;              // the stem of the session's pair; "" without files
        double sourceModified = 0; // the source stamp when the build began, seconds since 1970
        qint64 sourceSize = 0;     // the source size when the build began
        std::optional<JSONLCursor> cursor; // where the next incremental read resumes; none for whole builds
        qint64 textLength = 0;     // valid bytes at the start of each file of the pair
        double builtAt = 0;        // when the build finished, seconds since 1970
        bool empty = true;         // no indexed text
        bool unfinishedTail = false; // an unterminated last line was left out; written only when true

        bool operator==(const Record &) const = default;
    };

    // The file "manifest.json": every indexed session's record by its key's text form.
    struct Manifest {
        int version = kFormatVersion;
        QHash<QString, Record> records;

        // None when the bytes are no manifest of this shape: not JSON, a key missing or of the wrong type, a
        // negative length or a file name that is no stem. The version is not checked here.
        [[nodiscard]] static std::optional<Manifest> decode(QByteArrayView json);
        [[nodiscard]] QByteArray encode() const;
        // As encode(), asking stop now and then: none once it answers true.
        [[nodiscard]] std::optional<QByteArray> encode(const std::function<bool()> &stop) const;
    };

    // A failed build and its back-off; in memory only.
    struct Failure {
        double modified = 0; // the source stamp seen at the failed build
        qint64 size = 0;     // the source size then
        int attempts = 0;    // consecutive failures of that same source state
        double retryAt = 0;  // when the next build may start, seconds since 1970
    };

    // One session's text in memory: as written and lowered, of equal length, with what it was built from.
    struct Entry {
        Date modified; // the source stamp the text was built from
        Date builtAt;
        SharedBytes original;
        SharedBytes lowered;

        Entry(Date modified, Date builtAt, SharedBytes original, SharedBytes lowered);
        // A text that a read-only index keeps in memory only: lowered here.
        Entry(QByteArray text, Date modified, Date builtAt);
    };

    // What a build of one session is due.
    struct Freshness {
        enum class Kind { Stale, Cooling, Current };
        Kind kind = Kind::Current;
        std::optional<Record> record; // Stale: the record the build continues from or replaces
        double seconds = 0;           // Cooling: the session is due again after this many seconds

        [[nodiscard]] static Freshness stale(std::optional<Record> record) { return {Kind::Stale, std::move(record), 0}; }
        [[nodiscard]] static Freshness cooling(double seconds) { return {Kind::Cooling, std::nullopt, seconds}; }
        [[nodiscard]] static Freshness current() { return {}; }
    };

    // The result of one index() call.
    struct IndexOutcome {
        enum class Kind { Cooling, Failed, Current, Indexed, AlreadyBuilding };
        Kind kind = Kind::Current;
        // Cooling: the wait asked for; Failed: the back-off, none once the session is given up.
        std::optional<double> seconds;

        // When the indexer should try the session again: the wait of Cooling and Failed, else none.
        [[nodiscard]] std::optional<double> retryDelay() const;
        bool operator==(const IndexOutcome &) const = default;
    };

    using Clock = std::function<Date()>;
    // Runs the task after the delay in seconds, off the caller's thread.
    using Scheduler = std::function<void(double seconds, std::function<void()> task)>;
    // The points of a manifest save at which a crash leaves a different state on disk.
    enum class SaveStep {
        Encoded,  // nothing written yet
        Replaced, // the new manifest is in place; the pairs it retired are still on disk
    };

    struct Options {
        Clock now;          // default: Date::now
        Scheduler schedule; // default: the process's delay timer
        // Tests only: asked at each step of a save; false stops the save right there, as a crash would.
        std::function<bool(SaveStep)> saveProbe;
    };

    // The process's index in the folder SearchIndexer::indexDirectory() gives (memory only without one).
    // Created on first use, never destroyed, so its lock is held until the process ends.
    [[nodiscard]] static ContentSearchIndex &shared();
    // Opens the store in directory (none: memory only): creates the folder, takes the lock, reads the manifest
    // and, when writable, removes orphaned pairs, or wipes a damaged or other-version index. A folder that is a
    // link or not the user's own is not used: the index then works in memory only, as without a directory.
    [[nodiscard]] static std::shared_ptr<ContentSearchIndex> create(std::optional<QString> directory,
                                                                    Options options = {});
    ContentSearchIndex(Passkey, std::optional<QString> directory, Options options);
    ~ContentSearchIndex();
    ContentSearchIndex(const ContentSearchIndex &) = delete;
    ContentSearchIndex &operator=(const ContentSearchIndex &) = delete;

    [[nodiscard]] const std::optional<QString> &directory() const { return m_directory; }
    // Whether this process holds the folder's lock; decided once, at creation.
    [[nodiscard]] bool isWritable() const { return m_isWritable; }
    // Why the folder given at creation is not used, or cannot be written for a reason other than another
    // copy's lock: one line, empty when there is none.
    [[nodiscard]] const QString &problem() const { return m_problem; }
    [[nodiscard]] Manifest manifest() const;
    [[nodiscard]] std::vector<QString> retired() const;
    [[nodiscard]] bool hasUnsavedChanges() const;

    // Whether a save gives way to the quit: one on its schedule does, as soon as the quit has begun, and leaves
    // the manifest unsaved for the flush at quit, which finishes.
    enum class AtQuit { Finish, GiveWay };
    // Writes the manifest now when it has unsaved changes, on the calling thread, then deletes the pairs it
    // retired. Only a writable index writes.
    void saveManifest(AtQuit atQuit = AtQuit::Finish);
    // Asks for a save kSaveDelay seconds from now unless one is pending: a burst of builds writes once.
    void scheduleSave();
    // Forgets every session not in keeping and deletes its pair at once.
    void prune(const std::unordered_set<SessionKey> &keeping);

    // --- Building and freshness ---

    // Builds or refreshes the session's text when it is due. Blocking (reads the store): never the main thread.
    [[nodiscard]] IndexOutcome index(const Agent::Session &session, const Agent::Project &project);
    [[nodiscard]] Freshness freshness(const Agent::Session &session);
    // The newest modification of the session's file, its "-wal" file and its "events" folder; none when none
    // of them exists.
    [[nodiscard]] static std::optional<Date> sourceStamp(const QString &path);
    // The size of the session's file plus that of its "-wal" file.
    [[nodiscard]] static qint64 sourceSize(const QString &path);

    // --- Lookup (any thread, while builds and saves run) ---

    // The session's text, mapped from its files and cached; none without a record, for an empty one or when
    // the files cannot be read or are too short.
    [[nodiscard]] std::optional<Entry> entry(const Agent::Session &session);
    // Whether the index holds the session's text (cached, recorded empty, or both files on disk), whatever the
    // state of its source.
    [[nodiscard]] bool isIndexed(const Agent::Session &session);
    // Whether the builds of the session failed four times on the source as it is now.
    [[nodiscard]] bool isGivenUp(const Agent::Session &session);
    // The bytes to look for in the lowered texts: the query composed where needed, without inline Markdown
    // markers (unless that leaves nothing), lowered. Not trimmed or split.
    [[nodiscard]] static QByteArray foldedQuery(const QString &query);

    // --- Indexed text of messages (pure) ---

    // Whether the message has text worth indexing: its eager text, or else one of its blocks' plain text,
    // holds something other than white space.
    [[nodiscard]] static bool hasSearchableText(const ChatMessage &message);
    // One line per message: its text without command tags (in command and task messages only) and inline
    // markers, cut to kMessageTextLimit bytes, composed where needed, then "\n".
    [[nodiscard]] static QByteArray indexText(std::span<const ChatMessage> messages);
    // Whether canonical composition may change the text: a fast test that errs towards true. Text of ASCII,
    // Latin up to U+02FF and basic Cyrillic is never composed.
    [[nodiscard]] static bool needsComposition(QByteArrayView utf8);
    [[nodiscard]] static bool needsComposition(QStringView text);

    // --- The store's file operations, for building and lookup ---

    // A new pair for the text; its stem, or none (read-only, or a write failed: nothing is left behind).
    [[nodiscard]] std::optional<QString> writeNewFiles(QByteArrayView text, const SessionKey &key);
    // True when both files of the record's pair hold at least textLength bytes; cuts anything beyond.
    [[nodiscard]] bool trimFilesForAppend(const Record &record);
    // Writes the chunk to the text file and its lowered bytes to the lowered file, at offset.
    [[nodiscard]] bool appendToFiles(QByteArrayView chunk, const QString &stem, qint64 offset);
    [[nodiscard]] bool filesExist(const Record &record) const;
    // True for an empty record; else whether both files exist with at least textLength bytes.
    [[nodiscard]] bool filesCover(const Record &record) const;
    // Installs a finished build: the record, and the text to cache (read back from the files when writable).
    void commit(const Record &record, const SessionKey &key, std::optional<QByteArray> text);
    void removeFiles(std::span<const QString> stems) const;
    // The record's text, mapped (to be cached) or read (to be looked at once).
    enum class Load { Map, Read };
    [[nodiscard]] std::optional<Entry> loadEntry(const Record &record, Load load = Load::Map) const;

    // Whether a file name is a pair file name: a stem, ".txt" or ".low".
    [[nodiscard]] static bool isPairFileName(QStringView name);
    [[nodiscard]] static bool isStem(QStringView text);

private:
    struct State {
        std::unordered_map<SessionKey, Entry> entries;
        // The sessions of entries whose text is mapped, least recently used first, at most kMappedEntryLimit.
        std::list<SessionKey> mappedOrder;
        std::unordered_map<SessionKey, std::list<SessionKey>::iterator> mappedPositions;
        Manifest manifest;
        std::unordered_set<SessionKey> building;
        std::unordered_map<SessionKey, Failure> failures;
        bool manifestDirty = false;
        bool saveScheduled = false;
        std::vector<QString> retired;

        // Caches the entry; a mapped one may push out the least recently used mapped entry.
        void cache(const SessionKey &key, Entry entry, bool mapped);
        void uncache(const SessionKey &key);
        // The cached entry, marked as just used; null when none.
        [[nodiscard]] const Entry *cached(const SessionKey &key);
    };

    void open();
    void removeOrphans();
    void wipe();
    [[nodiscard]] QString pathOf(const QString &stem, const char *extension) const;
    [[nodiscard]] Date now() const { return m_now(); }
    [[nodiscard]] bool buildFromTail(const Agent::Session &session, const std::optional<Record> &record,
                                     Date modified, qint64 size);
    [[nodiscard]] bool buildFromTranscript(const Agent::Session &session, const Agent::Project &project,
                                           Date modified, qint64 size);
    [[nodiscard]] std::optional<double> recordFailure(const SessionKey &key, Date modified, qint64 size);
    // The stem of a new pair for a whole build's text: "" without files (no text, or a read-only index), none
    // when writing failed.
    [[nodiscard]] std::optional<QString> newPairFor(QByteArrayView text, const SessionKey &key);
    // The record of a build that began with the source at (modified, size) and ends now.
    [[nodiscard]] Record builtRecord(const QString &stem, Date modified, qint64 size, qint64 textLength) const;

    std::optional<QString> m_directory; // reset by open() when the folder cannot be trusted
    bool m_isWritable = false;
    QString m_problem;
    int m_lockDescriptor = -1;
    const Clock m_now;
    const Scheduler m_schedule;
    const std::function<bool(SaveStep)> m_saveProbe;
    Guarded<State> m_state;
    std::mutex m_saveLock; // taken before the state's lock, never after it
};

} // namespace kestrune
