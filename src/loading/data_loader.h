#pragma once

#include "model/agent.h"
#include "model/provider_type.h"
#include "model/unreadable.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// The one loader that runs every agent provider and turns their results into the ordered list of projects
// and sessions the application shows. A load streams complete lists as they improve: the saved sidebar list
// (first load only), the prompt-history list at once, merged scan results at most every 0.4 s, and the
// final list, which is published unless a newer load published first.
// Thread: any (internally locked). Loads run on the loader's own pools and may overlap.
class DataLoader final {
public:
    // One state of the project list: complete and ordered, stamped with the scan number of its load.
    struct Update {
        int scan = 0;
        std::vector<Agent::Project> projects;
    };

    // One scanned project: the project as its provider yielded it and the sessions it loaded.
    struct Item {
        Agent::Project project;
        std::vector<Agent::Session> sessions;
    };

    struct ProviderEntry {
        Agent::ProviderType type;
        std::shared_ptr<Agent::ProjectProvider> provider;
    };

    // Where a load's updates go. Both are called on a loader thread (the first update of the first load on
    // the caller's, before load() returns), one at a time per load and in order; they must not block for
    // long, since the load waits for them.
    struct Sink {
        std::function<void(Update update)> update;
        // After the load's last update: the stream has ended.
        std::function<void(int scan)> finished;
    };

    // The saved sidebar list: read once by the first load, handed every published list.
    struct Snapshot {
        std::function<std::optional<std::vector<Agent::Project>>()> load;
        // The published list itself, shared: a copy of tens of thousands of sessions would cost the load's thread
        // as long again, which the quit would wait for.
        std::function<void(std::shared_ptr<const std::vector<Agent::Project>> projects)> save;

        // The process's sidebar snapshot file (which does nothing under tests or KESTRUNE_HOME).
        [[nodiscard]] static Snapshot sidebarFile();
    };

    // How the flusher waits out its interval: on the steady clock unless a test gives a clock of its own, which
    // moves only when the test moves it. It waits on wake, with lock held, until done() holds or the interval has
    // passed on that clock.
    using FlushWait = std::function<void(std::condition_variable &wake, std::unique_lock<std::mutex> &lock,
                                         std::chrono::milliseconds interval, const std::function<bool()> &done)>;

    // The process's loader: one provider per kind that has one, made through the provider registry for
    // HomeDirectory::path(). Install the registry before the first use. Never destroyed; its loads end
    // early at quit (BackgroundWork), and such a cut-short load neither publishes nor keeps its results.
    [[nodiscard]] static DataLoader &shared();

    // One provider per kind that has one, in the kinds' fixed order, made through the provider registry for home.
    [[nodiscard]] static std::vector<ProviderEntry> allProviders(const QString &home);

    // providers in the kinds' fixed order, at most one per kind.
    DataLoader(QString home, std::vector<ProviderEntry> providers, Snapshot snapshot = Snapshot::sidebarFile(),
               FlushWait flushWait = {});
    // Waits for the loads still running.
    ~DataLoader();
    DataLoader(const DataLoader &) = delete;
    DataLoader &operator=(const DataLoader &) = delete;

    // Waits until every load has ended, or the deadline has passed (false).
    [[nodiscard]] bool waitForLoads(std::chrono::steady_clock::time_point deadline);

    [[nodiscard]] const QString &home() const { return m_home; }
    [[nodiscard]] const std::vector<ProviderEntry> &providers() const { return m_providers; }

    // Starts a load and returns its scan number at once. changed absent rescans every agent; present, it
    // rescans the named kinds and those never scanned, and the others contribute their last results. The
    // sink keeps receiving updates when the caller no longer listens: only the quit stops a load. Once the
    // quit has begun no load starts: 0, and the sink hears nothing.
    int load(std::optional<QSet<Agent::ProviderType>> changed, Sink sink);

    // The final list of the newest load that has published; empty before the first publish. Never null.
    [[nodiscard]] std::shared_ptr<const std::vector<Agent::Project>> projects() const;
    // The scan number of that list; 0 before the first publish.
    [[nodiscard]] int publishedScan() const;
    // What the scans behind that list could not read, kind by kind in the kinds' order. Each report is also
    // written once to the log (category "kestrune.loader") when a list that holds it is published.
    [[nodiscard]] std::vector<Unreadable> unreadable() const;
    // Whether a load runs: started and not yet at the call of its sink's finished.
    [[nodiscard]] bool isLoading() const;

    // ordered(), workingList() and overlaySeed() take a while for tens of thousands of sessions on a loaded
    // machine, and a load's thread runs them while the quit waits for it: once the quit has begun they stop at
    // the next project, and what they return then is cut short, fit only to be dropped.

    // Every project list: each project's sessions newest first (equal dates by session key text), projects
    // by their newest session, projects without sessions last, equal dates by path. Stable.
    [[nodiscard]] static std::vector<Agent::Project> ordered(std::vector<Agent::Project> projects);
    // The projects of orderedPaths found in found, ordered. Both are keyed by projectPathKey.
    [[nodiscard]] static std::vector<Agent::Project> workingList(std::span<const QString> orderedPaths,
                                                                 const QHash<QString, Agent::Project> &found);
    // As above, moving the projects out of found, which is left empty.
    [[nodiscard]] static std::vector<Agent::Project> workingList(std::span<const QString> orderedPaths,
                                                                 QHash<QString, Agent::Project> &&found);
    // Folds scanned items into a working list: one project per path (the first to arrive; Windows drive
    // letters in either case are one path), one session per key.
    static void merge(std::span<const Item> items, QHash<QString, Agent::Project> &found,
                      std::vector<QString> &orderedPaths);
    // The live list with the saved projects that no live project replaces yet; live projects also keep the
    // saved sessions not scanned yet. Without a seed, the list unchanged.
    [[nodiscard]] static std::vector<Agent::Project>
    overlaySeed(std::vector<Agent::Project> list, const std::optional<std::vector<Agent::Project>> &seed);
    // The session that a later scan brings for one already listed: file and date of the later one, the
    // earlier preview unless it is a command message and the later one has a preview.
    [[nodiscard]] static Agent::Session mergedSession(const Agent::Session &listed, const Agent::Session &arriving);

private:
    struct HistoryList {
        QHash<QString, Agent::Project> found;
        std::vector<QString> orderedPaths;
    };
    using ScanCache = std::array<std::shared_ptr<const std::vector<Item>>, Agent::kProviderTypeCount>;
    struct LoadState;

    void runLoad(int scan, std::optional<QSet<Agent::ProviderType>> changed, ScanCache lastScan,
                 std::shared_ptr<const HistoryList> lastHistory, std::optional<std::vector<Agent::Project>> seed,
                 const Sink &sink);
    void scanProvider(const std::shared_ptr<LoadState> &state, const ProviderEntry &entry);
    void finishTask(LoadState &state);
    [[nodiscard]] HistoryList historyProjects(int generation);
    void publish(std::vector<Agent::Project> projects, int scan, std::vector<Unreadable> unreadable);

    const QString m_home;
    const std::vector<ProviderEntry> m_providers;
    const Snapshot m_snapshot;
    const FlushWait m_flushWait;

    // Guards the fields below; held only for short reads and writes, never across a provider call, a
    // sink call or the snapshot.
    mutable std::mutex m_lock;
    ScanCache m_lastScan;
    std::array<int, Agent::kProviderTypeCount> m_lastScanGeneration{};
    std::shared_ptr<const HistoryList> m_lastHistory;
    int m_lastHistoryGeneration = 0;
    std::array<std::vector<Unreadable>, Agent::kProviderTypeCount> m_lastUnreadable;
    std::shared_ptr<const std::vector<Agent::Project>> m_projects;
    std::vector<Unreadable> m_unreadable;
    QSet<QString> m_loggedUnreadable;
    int m_scansStarted = 0;
    int m_loadsRunning = 0;
    int m_publishedScan = 0;
    bool m_seedTaken = false;

    // Three pools so that no task ever waits for another task of its own pool: a load waits for its scan,
    // provider tasks only hand projects on, project tasks wait for nothing.
    QThreadPool m_projectPool;
    QThreadPool m_providerPool;
    QThreadPool m_loadPool;
};

} // namespace kestrune
