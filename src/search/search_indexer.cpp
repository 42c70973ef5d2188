#include "search/search_indexer.h"

#include "base/background_work.h"
#include "base/delay_timer.h"
#include "base/pool_task.h"
#include "base/serial_queue.h"
#include "base/testing.h"
#include "model/text_helpers.h"
#include "search/content_search_index.h"
#include "store/cache_folder.h"
#include "store/home_directory.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::SearchIndexer {

namespace {

// Made at each use rather than kept at namespace scope: the indexer's threads read it, and such a constant is
// destroyed while the process exits.
QString folderName()
{
    return QStringLiteral("SearchIndex-v%1").arg(ContentSearchIndex::kFormatVersion);
}

// Builds run below the user interface: a background pass over thousands of chats must not make typing stutter.
void lowerThreadPriority()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    }
}

// The process's indexer: the worker on its own serial queue, the builds on two threads of their own.
class Runtime final {
public:
    // Made at first use and never destroyed. None when the first use comes once the quit has begun (the list
    // of a load that ends while the quit waits for it): nothing would wait for its threads.
    static Runtime *shared()
    {
        static Runtime *const runtime = []() -> Runtime * {
            if (quitRequested())
                return nullptr;
            auto *made = new Runtime;
            if (made->m_queueRegistration.isRegistered() && made->m_buildsRegistration.isRegistered())
                return made;
            delete made; // the quit began meanwhile
            return nullptr;
        }();
        return runtime;
    }

    // Nothing new once the quit has begun: an update then would only start builds that end at once. Work that
    // was waiting when it began is dropped too, for the same reason.
    void post(std::function<void(Worker &)> work)
    {
        if (quitRequested())
            return;
        m_queue.async([this, work = std::move(work)] {
            if (!quitRequested())
                work(m_worker);
        });
    }

    // Runs the work on the worker's queue after everything posted before it, and waits for it.
    void sync(const std::function<void(Worker &)> &work)
    {
        m_queue.sync([this, &work] { work(m_worker); });
    }

private:
    Runtime() : m_queue(QStringLiteral("kestrune.searchIndexer")), m_worker(services())
    {
        m_builds.setMaxThreadCount(Worker::kMaxRunning);
    }

    Worker::Services services()
    {
        Worker::Services services;
        services.removeLegacyIndexes = [] { removeLegacyIndexes(); };
        services.prune = [](const std::unordered_set<SessionKey> &keeping) { ContentSearchIndex::shared().prune(keeping); };
        services.isIndexed = [](const Agent::Session &session) { return ContentSearchIndex::shared().isIndexed(session); };
        services.scheduleSave = [] { ContentSearchIndex::shared().scheduleSave(); };
        services.premap = [](const Agent::Session &session) { (void)ContentSearchIndex::shared().entry(session); };
        services.startBuild = [this](const SessionKey &key, const Agent::Session &session,
                                     std::shared_ptr<const Agent::Project> project) {
            startTask(m_builds, [this, key, session, project = std::move(project)] {
                if (quitRequested())
                    return;
                lowerThreadPriority();
                const auto outcome = ContentSearchIndex::shared().index(session, *project);
                post([key, retry = outcome.retryDelay()](Worker &worker) { worker.finished(key, retry); });
            });
        };
        services.retryLater = [this](double seconds, const SessionKey &key) {
            DelayTimer::shared().after(seconds, [this, key] { post([key](Worker &worker) { worker.enqueue(key); }); });
        };
        services.now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        services.wakeLater = [this](double seconds) {
            DelayTimer::shared().after(seconds, [this] { post([](Worker &worker) { worker.wake(); }); });
        };
        return services;
    }

    SerialQueue m_queue;
    QThreadPool m_builds;
    Worker m_worker;
    // At quit the worker and the builds in progress are waited for.
    const BackgroundWork::Registration m_queueRegistration = BackgroundWork::shared().add(BackgroundWork::ownerOf(m_queue));
    const BackgroundWork::Registration m_buildsRegistration =
        BackgroundWork::shared().add(BackgroundWork::ownerOf(m_builds, QStringLiteral("kestrune.searchIndexer.builds")));
};

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isRealFolder(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void update(std::span<const Agent::Project> projects)
{
    Runtime *runtime = indexDirectory() ? Runtime::shared() : nullptr;
    // A load's last callback hands the list over while the quit waits for that load: the copy of tens of
    // thousands of sessions would only be dropped, and it stops at the next project once the quit has begun.
    if (!runtime)
        return;
    std::vector<Agent::Project> copy;
    copy.reserve(projects.size());
    for (const auto &project : projects) {
        if (quitRequested())
            return;
        copy.push_back(project);
    }
    runtime->post([projects = std::move(copy)](Worker &worker) mutable { worker.update(std::move(projects)); });
}

void storesChanged(std::span<const QString> paths)
{
    Runtime *runtime = indexDirectory() ? Runtime::shared() : nullptr;
    if (!runtime)
        return;
    runtime->post(
        [paths = std::vector<QString>(paths.begin(), paths.end())](Worker &worker) { worker.storesChanged(paths); });
}

bool isIdle()
{
    Runtime *runtime = Runtime::shared();
    if (!runtime)
        return true;
    bool idle = false;
    runtime->sync([&idle](Worker &worker) { idle = worker.queue().isIdle(); });
    return idle;
}

void flush()
{
    if (!indexDirectory())
        return;
    ContentSearchIndex::shared().saveManifest();
}

Environment Environment::current()
{
    Environment environment;
    environment.testing = isRunningTests();
    environment.homeOverride = HomeDirectory::override();
    if (qEnvironmentVariableIsSet("KESTRUNE_INDEX_DIR"))
        environment.indexDirectory = qEnvironmentVariable("KESTRUNE_INDEX_DIR");
    // The cache folder of the user who runs us, also while another home is read.
    environment.cacheFolder = CacheFolder::pathFor(false, false, qEnvironmentVariable("XDG_CACHE_HOME"),
                                                   HomeDirectory::standardizePath(QStringLiteral("~")));
    return environment;
}

std::optional<QString> indexDirectory()
{
    return indexDirectoryFor(Environment::current());
}

std::optional<QString> indexDirectoryFor(const Environment &environment)
{
    if (environment.indexDirectory && !environment.indexDirectory->isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(*environment.indexDirectory));
    if (environment.testing)
        return std::nullopt;
    if (!environment.cacheFolder)
        return std::nullopt;
    if (environment.homeOverride && !environment.indexDirectory) {
        // Each moved home gets an index of its own: its sessions would otherwise prune the user's own index.
        return *environment.cacheFolder + u'/' + folderName() + QStringLiteral("-home-")
               + sha256Hex(*environment.homeOverride).left(16);
    }
    return *environment.cacheFolder + u'/' + folderName();
}

void removeLegacyIndexes()
{
    removeLegacyIndexesIn(Environment::current().cacheFolder, indexDirectory());
}

void removeLegacyIndexesIn(const std::optional<QString> &cacheFolder, const std::optional<QString> &indexFolder)
{
    if (!cacheFolder || !indexFolder)
        return;
    const QString base = QDir::cleanPath(*cacheFolder);
    if (parentOf(QDir::cleanPath(*indexFolder)) != base)
        return;
    for (int version = 1; version < ContentSearchIndex::kFormatVersion; ++version) {
        const QString folder = base + QStringLiteral("/SearchIndex-v%1").arg(version);
        // Only a real folder: removing through a link would empty whatever it points at.
        if (!isRealFolder(folder))
            continue;
        const int lock = ::open(QFile::encodeName(folder + QStringLiteral("/lock")).constData(),
                                O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        bool unused = lock < 0;
        if (lock >= 0) {
            unused = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
            ::close(lock);
        }
        // A folder whose lock another running copy of the program holds is still in use.
        if (unused)
            QDir(folder).removeRecursively();
    }
}

} // namespace kestrune::SearchIndexer
