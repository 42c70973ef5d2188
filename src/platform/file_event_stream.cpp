#include "platform/file_event_stream.h"

#include <QFile>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

constexpr quint32 kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Folders whose contents no agent keeps sessions in and which can hold thousands of folders each.
bool isSkippedFolder(QByteArrayView name)
{
    return name == ".git" || name == "node_modules";
}

struct Folder {
    QString path;
    qint64 modified; // nanoseconds
};

// The sub-folders of a folder that wanted accepts by name, with their modification times; symbolic links are
// left out (they could lead in circles or out of the tree).
template<typename Wanted>
void appendSubfolders(const QString &folder, const Wanted &wanted, std::vector<Folder> &out)
{
    const QByteArray encoded = QFile::encodeName(folder);
    DIR *directory = ::opendir(encoded.constData());
    if (!directory)
        return;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == ".." || isSkippedFolder(name))
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        if (!wanted(name))
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            continue;
        out.push_back({folder + u'/' + QFile::decodeName(name.toByteArray()),
                       qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec});
    }
    ::closedir(directory);
}

} // namespace

FileEventStream::FileEventStream(std::vector<Tree> trees, Options options, Handlers handlers)
    : m_trees(std::move(trees)), m_options(options), m_handlers(std::move(handlers))
{
    m_clock.start();
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flushIfDue(); });
}

FileEventStream::~FileEventStream() = default;

qsizetype FileEventStream::defaultWatchBudget()
{
    static const qsizetype budget = [] {
        QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        bool ok = false;
        qsizetype limit = 0;
        if (file.open(QIODevice::ReadOnly))
            limit = file.readAll().trimmed().toLongLong(&ok);
        return (ok && limit > 0 ? limit : 8192) / 4 * 3;
    }();
    return budget;
}

bool FileEventStream::start()
{
    m_inotify = std::make_unique<InotifyInstance>([this](const InotifyInstance::Event &event) { handleEvent(event); },
                                                  [this] { batchEnded(); });
    if (m_inotify->error())
        return false;
    for (size_t tree = 0; tree < m_trees.size(); ++tree)
        watchTree(m_trees[tree].path, int(tree), 0);
    return true;
}

bool FileEventStream::isWatched(int tree, int depth, QByteArrayView name) const
{
    const Tree &settings = m_trees[size_t(tree)];
    if (settings.maxDepth != kUnlimitedDepth && depth > settings.maxDepth)
        return false;
    return depth != settings.maxDepth || settings.deepestName.isEmpty()
        || name == QFile::encodeName(settings.deepestName);
}

void FileEventStream::watchTree(const QString &folder, int tree, int depth)
{
    const int maxDepth = m_trees[size_t(tree)].maxDepth;
    std::vector<Folder> level{{folder, 0}};
    for (int current = depth; !level.empty(); ++current) {
        // Newest first within a level: when the budget runs out, the oldest sessions' folders go unwatched,
        // never the parents through which new sessions appear.
        std::stable_sort(level.begin(), level.end(),
                         [](const Folder &left, const Folder &right) { return left.modified > right.modified; });
        std::vector<Folder> next;
        const bool descend = maxDepth == kUnlimitedDepth || current < maxDepth;
        for (const Folder &candidate : level) {
            if (m_watchByPath.contains(candidate.path))
                continue;
            if (m_watches.size() >= m_options.watchBudget) {
                reportLimit();
                return;
            }
            const int watch = m_inotify->addWatch(QFile::encodeName(candidate.path), kTreeMask);
            if (watch == -ENOSPC) {
                reportLimit();
                return;
            }
            // Gone already, not a folder, or not readable: nothing to watch there. The same folder reached
            // twice (a bind mount, or overlapping trees): the first watch holds.
            if (watch < 0 || m_watches.contains(watch))
                continue;
            m_watches.insert(watch, Watch{candidate.path, tree, current});
            m_watchByPath.insert(candidate.path, watch);
            if (descend) {
                appendSubfolders(candidate.path,
                                 [&](QByteArrayView name) { return isWatched(tree, current + 1, name); }, next);
            }
        }
        level = std::move(next);
    }
}

void FileEventStream::unwatchTree(const QString &folder)
{
    const QString prefix = folder + u'/';
    std::vector<int> gone;
    for (auto it = m_watchByPath.cbegin(); it != m_watchByPath.cend(); ++it) {
        if (it.key() == folder || it.key().startsWith(prefix))
            gone.push_back(it.value());
    }
    for (const int watch : gone) {
        m_inotify->removeWatch(watch);
        forgetWatch(watch);
    }
}

void FileEventStream::forgetWatch(int watch)
{
    const auto found = m_watches.constFind(watch);
    if (found == m_watches.cend())
        return;
    const auto byPath = m_watchByPath.constFind(found->path);
    if (byPath != m_watchByPath.cend() && byPath.value() == watch)
        m_watchByPath.erase(byPath);
    m_watches.erase(found);
}

void FileEventStream::handleEvent(const InotifyInstance::Event &event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        m_overflowed = true;
        return;
    }
    const auto found = m_watches.constFind(event.watch);
    if (found == m_watches.cend())
        return; // a watch removed while its events were queued
    const Watch watch = found.value();
    const bool isRoot = watch.depth == 0;

    if (event.mask & IN_IGNORED) {
        // The kernel dropped the watch: its folder is gone (or its file system unmounted).
        forgetWatch(event.watch);
        if (isRoot && !m_goneTrees.contains(watch.path))
            m_goneTrees.append(watch.path);
        return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (isRoot) {
            // A moved tree keeps its watches at its new place, outside what we were asked to watch.
            unwatchTree(watch.path);
            if (!m_goneTrees.contains(watch.path))
                m_goneTrees.append(watch.path);
            noteChange(watch.path);
        }
        return; // a sub-folder's removal is reported through its parent
    }

    const QString path = event.name.isEmpty() ? watch.path
                                              : watch.path + u'/' + QFile::decodeName(event.name.toByteArray());
    if (event.mask & IN_ISDIR) {
        if (event.mask & IN_MOVED_FROM) {
            unwatchTree(path);
        } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (!isSkippedFolder(event.name)
                && isWatched(watch.tree, watch.depth + 1, event.name))
                watchTree(path, watch.tree, watch.depth + 1);
        }
    }
    noteChange(path);
}

void FileEventStream::batchEnded()
{
    if (m_overflowed) {
        m_overflowed = false;
        resync();
    }
    if (!m_goneTrees.isEmpty() && m_handlers.treeGone) {
        for (const QString &tree : std::exchange(m_goneTrees, {}))
            QMetaObject::invokeMethod(this, [this, tree] { m_handlers.treeGone(tree); }, Qt::QueuedConnection);
    }
}

void FileEventStream::resync()
{
    // Events were lost, folders created meanwhile among them: watch again from scratch, and let the
    // receiver reread everything under the trees.
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        m_inotify->removeWatch(it.key());
    m_watches.clear();
    m_watchByPath.clear();
    for (size_t tree = 0; tree < m_trees.size(); ++tree) {
        watchTree(m_trees[tree].path, int(tree), 0);
        noteChange(m_trees[tree].path);
    }
}

void FileEventStream::noteChange(const QString &path)
{
    const qint64 now = m_clock.elapsed();
    if (m_pending.isEmpty()) {
        m_firstEventAt = now;
        m_flushTimer.start(m_options.latency);
    }
    m_lastEventAt = now;
    if (!m_pendingSet.contains(path)) {
        m_pendingSet.insert(path);
        m_pending.append(path);
    }
}

void FileEventStream::flushIfDue()
{
    if (m_pending.isEmpty())
        return;
    const qint64 latency = m_options.latency.count();
    // Wait for a quiet moment after the latency, so that a burst ends up in one batch; a stream that
    // never pauses still gets a batch every two latencies.
    const qint64 due = std::min(std::max(m_firstEventAt + latency, m_lastEventAt + latency / 2),
                                m_firstEventAt + 2 * latency);
    const qint64 now = m_clock.elapsed();
    if (now < due) {
        m_flushTimer.start(std::chrono::milliseconds(due - now));
        return;
    }
    const QStringList paths = std::exchange(m_pending, {});
    m_pendingSet.clear();
    if (m_handlers.events)
        m_handlers.events(paths);
}

void FileEventStream::reportLimit()
{
    if (m_limitReached)
        return;
    m_limitReached = true;
    if (m_handlers.limitReached)
        QMetaObject::invokeMethod(this, [this] { m_handlers.limitReached(); }, Qt::QueuedConnection);
}

} // namespace kestrune
