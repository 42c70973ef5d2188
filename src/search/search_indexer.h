#pragma once

#include "model/agent.h"
#include "model/session_key.h"
#include "search/search_build_pacing.h"
#include "search/search_index_queue.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace kestrune {

// Keeps the search index (ContentSearchIndex) in step with the sessions the application knows: told the whole
// project list after loads and the store paths that changed, it builds the new and changed sessions in the
// background, newest first and changed ones before everything else, two at a time at low priority, each
// session at most once per SearchBuildPacing::kInterval, retries when the index asks for it, and loads every
// text into memory once the first pass is done. It also chooses the index folder and removes the folders of
// older index formats. Reports nothing to the user.
// Thread: the entry points are called on any thread (flush on the main thread) and return at once.
namespace SearchIndexer {

// The sidebar's session list after a load: record every session, queue the new and changed ones.
void update(std::span<const Agent::Project> projects);
// The changed store paths of "kestrune.sessionsChanged": queue their sessions ahead of other work.
void storesChanged(std::span<const QString> paths);
// Saves the index manifest now when it has unsaved changes; synchronous, on the calling thread.
void flush();
// Whether no build runs or waits (a retry due later does not count), once what was asked before is taken in.
// Blocks while the indexer's queue works through that.
[[nodiscard]] bool isIdle();

// What decides the index folder.
struct Environment {
    bool testing = false;                      // KESTRUNE_TESTING: our own tests and tools
    std::optional<QString> homeOverride;       // KESTRUNE_HOME, standardised
    std::optional<QString> indexDirectory;     // KESTRUNE_INDEX_DIR when set, even to ""
    std::optional<QString> cacheFolder;        // the user's own cache folder ($XDG_CACHE_HOME/kestrune)

    [[nodiscard]] static Environment current();
};

// The index folder: KESTRUNE_INDEX_DIR when it is set and not empty; none under tests; for an overridden home
// (without KESTRUNE_INDEX_DIR) a folder of its own in the cache folder, named by a hash of the home's path,
// never inside the home, whose stores we only read; else "SearchIndex-v4" in the cache folder.
[[nodiscard]] std::optional<QString> indexDirectory();
[[nodiscard]] std::optional<QString> indexDirectoryFor(const Environment &environment);

// Deletes the folders of index formats 1 to 3 beside the index folder in the cache folder, unless another
// running copy of the program still holds one's lock. Nothing when the index folder lies elsewhere.
void removeLegacyIndexes();
void removeLegacyIndexesIn(const std::optional<QString> &cacheFolder, const std::optional<QString> &indexFolder);

// The indexer's decisions, apart from threads and the index itself: which session to build next, what to
// skip, when to retry. Thread: one caller at a time (the indexer's serial queue; tests call it directly).
class Worker final {
public:
    static constexpr int kMaxRunning = 2;
    // Added to the wait the index asks for, so that a retry finds the wait over.
    static constexpr double kRetrySlack = 0.5;

    struct Services {
        std::function<void()> removeLegacyIndexes;
        std::function<void(const std::unordered_set<SessionKey> &keeping)> prune;
        std::function<bool(const Agent::Session &session)> isIndexed;
        std::function<void()> scheduleSave;
        // Loads the session's text into the index's memory cache.
        std::function<void(const Agent::Session &session)> premap;
        // Builds the session off this thread; the build reports back through finished().
        std::function<void(const SessionKey &key, const Agent::Session &session,
                           std::shared_ptr<const Agent::Project> project)>
            startBuild;
        // Calls enqueue(key) on the worker after the delay.
        std::function<void(double seconds, const SessionKey &key)> retryLater;
        // Seconds on a steady clock.
        std::function<double()> now;
        // Calls wake() on the worker after the delay.
        std::function<void(double seconds)> wakeLater;
    };

    explicit Worker(Services services);

    void update(std::vector<Agent::Project> projects);
    void storesChanged(std::span<const QString> paths);
    // A build ended; retryAfter is the wait the index asked for, if any.
    void finished(const SessionKey &key, std::optional<double> retryAfter);
    // Queues the key on the normal lane and starts what may start.
    void enqueue(const SessionKey &key);
    // Queues the held-back sessions that are due, ahead of other work, and starts what may start.
    void wake();

    [[nodiscard]] const SearchIndexQueue<SessionKey> &queue() const { return m_queue; }

private:
    struct Listed {
        Agent::Session session;
        std::shared_ptr<const Agent::Project> project;
    };

    void pump();
    // Asks for a wake-up when held-back sessions become due, unless an earlier one is already asked for.
    void scheduleWake(double now);

    const Services m_services;
    bool m_reconciled = false;
    std::unordered_map<SessionKey, Listed> m_sessions;
    QHash<QString, std::vector<SessionKey>> m_byStore;
    SearchIndexQueue<SessionKey> m_queue;
    SearchBuildPacing<SessionKey> m_pacing;
    std::optional<double> m_wakeAt; // the wake-up asked for
    bool m_premapped = false;
};

} // namespace SearchIndexer
} // namespace kestrune
