#include "loading/data_loader.h"

#include "base/background_work.h"
#include "base/json.h"
#include "base/pool_task.h"
#include "loading/sidebar_snapshot.h"
#include "model/recorded_path.h"
#include "model/provider_registry.h"
#include "providers/claude/claude_project_provider.h"
#include "providers/claude/history_parser.h"
#include "store/home_directory.h"

#include <QFile>
#include <QLoggingCategory>
#include <QThread>

#include <sys/stat.h>

#include <chrono>

namespace kestrune {

namespace {

Q_LOGGING_CATEGORY(lcLoader, "kestrune.loader")

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;

constexpr auto kFlushInterval = std::chrono::milliseconds(400);

void waitOnSteadyClock(std::condition_variable &wake, std::unique_lock<std::mutex> &lock,
                       std::chrono::milliseconds interval, const std::function<bool()> &done)
{
    wake.wait_for(lock, interval, done);
}

size_t position(ProviderType type)
{
    return size_t(type);
}

// A name taken from the prompt history becomes one file name under the projects folder, never a path that
// leaves it.
bool isSingleComponent(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

std::optional<struct stat> statusOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

// One load's scan: what its provider and project tasks hand over, and when they are all done.
struct DataLoader::LoadState {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Item> buffer; // arrived, not yet merged into the working list
    std::array<std::vector<Item>, Agent::kProviderTypeCount> results;
    std::array<UnreadableLog, Agent::kProviderTypeCount> unreadable;
    int pending = 0; // provider and project tasks still running
    bool done = false;
};

DataLoader::Snapshot DataLoader::Snapshot::sidebarFile()
{
    return Snapshot{
        [] { return SidebarSnapshot::load(); },
        [](std::shared_ptr<const std::vector<Project>> projects) { SidebarSnapshot::save(std::move(projects)); },
    };
}

DataLoader &DataLoader::shared()
{
    static DataLoader *const loader = [] {
        const QString &home = HomeDirectory::path();
        auto *created = new DataLoader(home, allProviders(home));
        static const BackgroundWork::Registration registration = BackgroundWork::shared().add(
            {QStringLiteral("kestrune.loader"), {},
             [created](BackgroundWork::Clock::time_point deadline) { return created->waitForLoads(deadline); }});
        return created;
    }();
    return *loader;
}

std::vector<DataLoader::ProviderEntry> DataLoader::allProviders(const QString &home)
{
    std::vector<ProviderEntry> providers;
    for (const ProviderType type : Agent::allProviderTypes()) {
        if (auto provider = Agent::makeProvider(type, home))
            providers.push_back({type, std::move(provider)});
    }
    return providers;
}

DataLoader::DataLoader(QString home, std::vector<ProviderEntry> providers, Snapshot snapshot, FlushWait flushWait)
    : m_home(withoutTrailingSlash(std::move(home)))
    , m_providers(std::move(providers))
    , m_snapshot(std::move(snapshot))
    , m_flushWait(flushWait ? std::move(flushWait) : FlushWait(&waitOnSteadyClock))
{
    // Project tasks read files; a few more threads than cores keep the disk busy while some wait on it.
    m_projectPool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    // Provider tasks mostly list folders and hand projects on, but one may be slow (a busy database): room
    // for every provider of two overlapping loads, so that a stuck scan never holds up the next load's.
    m_providerPool.setMaxThreadCount(std::max(4, 2 * int(m_providers.size())));
    // Each load waits for its own scan only, so overlapping loads never wait for one another.
    m_loadPool.setMaxThreadCount(16);
    m_projectPool.setObjectName(QStringLiteral("kestrune.loader.projects"));
    m_providerPool.setObjectName(QStringLiteral("kestrune.loader.providers"));
    m_loadPool.setObjectName(QStringLiteral("kestrune.loader"));
}

bool DataLoader::waitForLoads(std::chrono::steady_clock::time_point deadline)
{
    // The same order as the destructor's.
    return waitForTasks(m_loadPool, deadline) && waitForTasks(m_providerPool, deadline)
        && waitForTasks(m_projectPool, deadline);
}

DataLoader::~DataLoader()
{
    // A load waits for its scan, so once the loads are done the scan pools are idle too.
    waitForTasks(m_loadPool);
    waitForTasks(m_providerPool);
    waitForTasks(m_projectPool);
}

int DataLoader::load(std::optional<QSet<ProviderType>> changed, Sink sink)
{
    // It would be cut short at once and keep nothing, and at the first use of the shared loader nothing would
    // wait for its threads.
    if (quitRequested())
        return 0;
    int scan = 0;
    bool seedTaken = false;
    {
        std::lock_guard lock(m_lock);
        scan = ++m_scansStarted;
        ++m_loadsRunning;
        seedTaken = std::exchange(m_seedTaken, true);
    }

    // The saved list goes out before anything else, and before this call returns.
    std::optional<std::vector<Project>> seed;
    if (!seedTaken && m_snapshot.load) {
        if (auto saved = m_snapshot.load(); saved && !saved->empty()) {
            if (sink.update)
                sink.update(Update{scan, ordered(*saved)});
            seed = std::move(saved);
        }
    }

    ScanCache lastScan;
    std::shared_ptr<const HistoryList> lastHistory;
    {
        std::lock_guard lock(m_lock);
        lastScan = m_lastScan;
        lastHistory = m_lastHistory;
    }

    startTask(m_loadPool, [this, scan, changed = std::move(changed), lastScan = std::move(lastScan),
                      lastHistory = std::move(lastHistory), seed = std::move(seed), sink = std::move(sink)]() mutable {
        runLoad(scan, std::move(changed), std::move(lastScan), std::move(lastHistory), std::move(seed), sink);
        {
            std::lock_guard lock(m_lock);
            --m_loadsRunning;
        }
        if (sink.finished)
            sink.finished(scan);
    });
    return scan;
}

void DataLoader::runLoad(int scan, std::optional<QSet<ProviderType>> changed, ScanCache lastScan,
                         std::shared_ptr<const HistoryList> lastHistory, std::optional<std::vector<Project>> seed,
                         const Sink &sink)
{
    const auto send = [&](std::vector<Project> projects) {
        if (sink.update && !quitRequested())
            sink.update(Update{scan, std::move(projects)});
    };
    // One rule decides, from the caches as they were when the load started, whether a kind is scanned,
    // replayed, and has its cache entry replaced.
    const auto isScanned = [&](ProviderType type) {
        return !changed || changed->contains(type) || !lastScan[position(type)];
    };

    HistoryList working;
    if (changed && !changed->contains(ProviderType::Claude) && lastScan[position(ProviderType::Claude)] && lastHistory)
        working = *lastHistory;
    else
        working = historyProjects(scan);
    send(overlaySeed(workingList(working.orderedPaths, working.found), seed));

    const auto state = std::make_shared<LoadState>();
    std::vector<const ProviderEntry *> scanned;
    for (const ProviderEntry &entry : m_providers) {
        if (isScanned(entry.type)) {
            scanned.push_back(&entry);
            continue;
        }
        const auto &cached = *lastScan[position(entry.type)];
        state->buffer.insert(state->buffer.end(), cached.begin(), cached.end());
    }

    // A load that began before the quit starts no scan after it: it replays the cached kinds and ends.
    if (quitRequested())
        scanned.clear();
    state->pending = int(scanned.size());
    state->done = scanned.empty();
    for (const ProviderEntry *entry : scanned)
        startTask(m_providerPool, [this, state, entry] { scanProvider(state, *entry); });

    // The flusher: merged lists at most every 0.4 s, only when something arrived, and once more at the end.
    // It wakes early when the scan ends so the final list is not held back.
    const auto mergeAndSend = [&](std::vector<Item> items) {
        // Once the quit has begun the list would only be dropped, and what is merged is never kept.
        if (items.empty() || quitRequested())
            return;
        merge(items, working.found, working.orderedPaths);
        send(overlaySeed(workingList(working.orderedPaths, working.found), seed));
    };
    for (;;) {
        std::vector<Item> items;
        bool done = false;
        {
            std::unique_lock lock(state->mutex);
            if (!state->done)
                m_flushWait(state->wake, lock, kFlushInterval, [&] { return state->done; });
            done = state->done;
            items = std::exchange(state->buffer, {});
        }
        mergeAndSend(std::move(items));
        if (done)
            break;
    }

    // A scan cut short at quit holds only part of the projects: keeping or publishing it would save a
    // sidebar that lacks the rest.
    if (quitRequested())
        return;

    std::array<std::vector<Item>, Agent::kProviderTypeCount> results;
    {
        std::lock_guard lock(state->mutex);
        results = std::move(state->results);
    }
    std::vector<Unreadable> unreadable;
    {
        std::lock_guard lock(m_lock);
        for (const ProviderEntry *entry : scanned) {
            const size_t index = position(entry->type);
            // A newer load that already stored this kind keeps its entry.
            if (m_lastScanGeneration[index] < scan) {
                m_lastScanGeneration[index] = scan;
                m_lastScan[index] = std::make_shared<const std::vector<Item>>(std::move(results[index]));
                m_lastUnreadable[index] = state->unreadable[index].take();
            }
        }
        for (const auto &reports : m_lastUnreadable)
            unreadable.insert(unreadable.end(), reports.begin(), reports.end());
    }

    // The list published is the working list itself, which nothing needs after it: made and ordered once, without
    // a copy of tens of thousands of sessions for the quit to wait on.
    std::vector<Project> finalList = workingList(working.orderedPaths, std::move(working.found));
    if (quitRequested())
        return;
    // Without a seed the last update already was this list: the last flush, or the history list.
    if (seed)
        send(finalList);
    publish(std::move(finalList), scan, std::move(unreadable));
}

void DataLoader::scanProvider(const std::shared_ptr<LoadState> &state, const ProviderEntry &entry)
{
    const ProviderType type = entry.type;
    const UnreadableLog::Scope listing(state->unreadable[position(type)], type);
    const json::LoadScope load;
    entry.provider->projects([this, &state, type](Project project) {
        if (quitRequested())
            return;
        {
            std::lock_guard lock(state->mutex);
            ++state->pending;
        }
        // Each project loads its sessions as soon as its provider yields it, on the other pool: this task
        // never waits for it.
        startTask(m_projectPool, [this, state, type, project = std::move(project)]() mutable {
            if (quitRequested()) {
                finishTask(*state);
                return;
            }
            std::vector<Session> sessions;
            {
                const UnreadableLog::Scope loading(state->unreadable[position(type)], type);
                sessions = project.loadSessions();
            }
            {
                std::lock_guard lock(state->mutex);
                state->buffer.push_back(Item{project, sessions});
                state->results[position(type)].push_back(Item{std::move(project), std::move(sessions)});
            }
            finishTask(*state);
        });
    });
    finishTask(*state);
}

void DataLoader::finishTask(LoadState &state)
{
    bool done = false;
    {
        std::lock_guard lock(state.mutex);
        done = --state.pending == 0;
        if (done)
            state.done = true;
    }
    if (done)
        state.wake.notify_all();
}

DataLoader::HistoryList DataLoader::historyProjects(int generation)
{
    const HistoryParser::Parsed history = HistoryParser::parse(m_home);
    const QString projectsFolder = m_home + QStringLiteral("/.claude/projects/");

    HistoryList list;
    for (const QString &path : history.paths) {
        const auto snapshot = history.projects.constFind(path);
        const QString key = projectPathKey(path);
        if (snapshot == history.projects.cend() || list.found.contains(key) ||
            !isSingleComponent(snapshot->encodedId))
            continue;
        // Claude Code writes every character other than a letter or digit as "-" in its folder names, not only
        // "/": a project path with "_", "." or a space is found under that name.
        QString projectId = snapshot->encodedId;
        QString folder = projectsFolder + projectId;
        if (!statusOf(folder)) {
            projectId = ClaudeProjectProvider::folderName(path);
            folder = projectsFolder + projectId;
            if (projectId == snapshot->encodedId || !isSingleComponent(projectId) || !statusOf(folder))
                continue;
        }
        std::vector<Session> sessions;
        sessions.reserve(size_t(snapshot->sessions.size()));
        for (auto session = snapshot->sessions.cbegin(); session != snapshot->sessions.cend(); ++session) {
            if (!isSingleComponent(session.key()))
                continue;
            QString file = folder + u'/' + session.key() + QStringLiteral(".jsonl");
            const auto status = statusOf(file);
            if (!status || !S_ISREG(status->st_mode))
                continue;
            const Date modified(double(status->st_mtim.tv_sec) + double(status->st_mtim.tv_nsec) / 1e9);
            sessions.emplace_back(session->display, session.key(), std::move(file), projectId, modified,
                                  ProviderType::Claude);
        }
        if (sessions.empty())
            continue;
        Session::sortNewestFirst(sessions);
        list.orderedPaths.push_back(key);
        list.found.insert(key, makeClaudeProject(projectId, path, folder, std::move(sessions), true));
    }

    std::lock_guard lock(m_lock);
    if (m_lastHistoryGeneration < generation) {
        m_lastHistoryGeneration = generation;
        m_lastHistory = std::make_shared<const HistoryList>(list);
    }
    return list;
}

void DataLoader::publish(std::vector<Project> projects, int scan, std::vector<Unreadable> unreadable)
{
    auto list = std::make_shared<const std::vector<Project>>(std::move(projects));
    std::vector<Unreadable> news;
    {
        std::lock_guard lock(m_lock);
        // A newer load has published: this list is dropped (its own stream has still shown it).
        if (m_publishedScan >= scan)
            return;
        m_publishedScan = scan;
        m_projects = list;
        for (const Unreadable &report : unreadable) {
            const QString key = Agent::rawValue(report.kind) + u'\0' + report.path + u'\0' + report.error;
            if (!m_loggedUnreadable.contains(key)) {
                m_loggedUnreadable.insert(key);
                news.push_back(report);
            }
        }
        m_unreadable = std::move(unreadable);
    }
    for (const Unreadable &report : news)
        qCWarning(lcLoader).noquote() << Agent::displayName(report.kind) << "store part left out:" << report.error;
    if (m_snapshot.save)
        m_snapshot.save(list);
}

std::shared_ptr<const std::vector<Project>> DataLoader::projects() const
{
    static const auto empty = std::make_shared<const std::vector<Project>>();
    std::lock_guard lock(m_lock);
    return m_projects ? m_projects : empty;
}

int DataLoader::publishedScan() const
{
    std::lock_guard lock(m_lock);
    return m_publishedScan;
}

std::vector<Unreadable> DataLoader::unreadable() const
{
    std::lock_guard lock(m_lock);
    return m_unreadable;
}

bool DataLoader::isLoading() const
{
    std::lock_guard lock(m_lock);
    return m_loadsRunning > 0;
}

} // namespace kestrune
