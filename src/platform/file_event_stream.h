#pragma once

#include "platform/inotify_instance.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// Stand-in for the platform's file-event stream: watches folder trees with inotify (one watch per folder,
// added as sub-folders appear) and hands over the changed paths in batches, so that a burst of writes to a
// growing file costs one batch. Folders named ".git" or "node_modules" and symbolic links to folders are
// never entered. Thread: the creating thread only; handlers run on its event loop.
class FileEventStream final : public QObject {
public:
    static constexpr int kUnlimitedDepth = -1;

    struct Tree {
        QString path;
        // How many levels of sub-folders are watched: 0 the folder alone, kUnlimitedDepth all.
        int maxDepth = kUnlimitedDepth;
        // When not empty, only the folders of this name are watched at maxDepth itself; the levels above
        // are watched whatever their names.
        QString deepestName;
    };

    struct Options {
        // A batch is handed over this long after its first event, later while events keep coming, but
        // never later than twice this.
        std::chrono::milliseconds latency{1000};
        // The most inotify watches this stream adds; the kernel's per-user limit is shared with every other
        // program of the user.
        qsizetype watchBudget = defaultWatchBudget();
    };

    struct Handlers {
        // The changed paths of one batch, each once, in order of first event. After a queue overflow the
        // batch holds the trees' own paths: anything under them may have changed.
        std::function<void(const QStringList &paths)> events;
        // A tree's own folder was deleted or moved away; its watches are gone. Queued: the handler may
        // destroy the stream.
        std::function<void(const QString &treePath)> treeGone;
        // A folder could not be watched (budget or kernel limit): changes under it go unseen. Queued.
        std::function<void()> limitReached;
    };

    FileEventStream(std::vector<Tree> trees, Options options, Handlers handlers);
    ~FileEventStream() override;

    // Watches every tree whose folder exists. False when inotify itself is unavailable (error() says why).
    bool start();
    [[nodiscard]] int error() const { return m_inotify ? m_inotify->error() : 0; }
    // False once a wanted folder could not be watched.
    [[nodiscard]] bool isComplete() const { return !m_limitReached; }
    [[nodiscard]] qsizetype watchCount() const { return m_watches.size(); }

    // Three quarters of /proc/sys/fs/inotify/max_user_watches (8192 when unreadable): at the old default
    // that leaves 2,048 watches for the user's other programs and 6,144 for the stores.
    [[nodiscard]] static qsizetype defaultWatchBudget();

private:
    struct Watch {
        QString path;
        int tree;  // index into m_trees
        int depth; // levels below the tree's folder
    };

    void handleEvent(const InotifyInstance::Event &event);
    void batchEnded();
    // Watches folder and its sub-folders down to the tree's depth, level by level.
    void watchTree(const QString &folder, int tree, int depth);
    // Whether a sub-folder of this name at this depth below the tree's folder is watched.
    [[nodiscard]] bool isWatched(int tree, int depth, QByteArrayView name) const;
    void unwatchTree(const QString &folder);
    void forgetWatch(int watch);
    void resync();
    void noteChange(const QString &path);
    void flushIfDue();
    void reportLimit();

    std::vector<Tree> m_trees;
    Options m_options;
    Handlers m_handlers;
    std::unique_ptr<InotifyInstance> m_inotify;
    QHash<int, Watch> m_watches;
    QHash<QString, int> m_watchByPath;
    bool m_limitReached = false;
    bool m_overflowed = false;
    QStringList m_goneTrees;

    QStringList m_pending;
    QSet<QString> m_pendingSet;
    QElapsedTimer m_clock;
    qint64 m_firstEventAt = 0;
    qint64 m_lastEventAt = 0;
    QTimer m_flushTimer;
};

} // namespace kestrune
