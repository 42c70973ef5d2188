#pragma once

#include "model/provider_type.h"
#include "platform/file_event_stream.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

class FolderEventSource;

// Tells the rest of the application which files of the agents' session stores changed: one file-event
// stream over the store folders that exist, and a parent-folder watch for each store folder that does not
// exist yet, so that a store created later is picked up. Changes are filtered, marked stale in Claude
// Code's folder cache, and posted as "kestrune.sessionsChanged" (object: this watcher as a QObject
// pointer; user info "paths": the changed paths as a QStringList).
// Thread: main only (its events are delivered on the main event loop; the notification is posted there).
class SessionWatcher final : public QObject {
public:
    struct Options {
        std::chrono::milliseconds latency{1000};
        qsizetype watchBudget = FileEventStream::defaultWatchBudget();
    };

    // One watched store folder, relative to the home folder.
    struct Root {
        QString relativePath;
        // Levels of sub-folders watched (FileEventStream::Tree::maxDepth): only as deep as the agent's
        // reader looks, so that a home with thousands of session folders stays within the watch limit.
        int maxDepth;
        // FileEventStream::Tree::deepestName: at maxDepth only folders of this name.
        QString deepestName = {};
    };

    // The process's watcher, over HomeDirectory::path(). Never destroyed.
    [[nodiscard]] static SessionWatcher &shared();

    explicit SessionWatcher(QString home);
    SessionWatcher(QString home, Options options);
    ~SessionWatcher() override;

    // (Re)builds every watch. The application calls it once at launch; the watcher calls it again itself
    // when a missing store folder appears.
    void start();
    void stop();

    // Every needed watch runs: no folder failed to open and the watch limit was not reached. The refresher
    // reloads everything more often when this is false.
    [[nodiscard]] bool isWatching() const { return m_isWatching; }
    // The store folders in the event stream, in table order.
    [[nodiscard]] const QStringList &watchedRoots() const { return m_watchedRoots; }
    // The parent folders watched for missing store folders.
    [[nodiscard]] QStringList ancestorFolders() const;
    // inotify watches in use: the stream's and the parent folders'.
    [[nodiscard]] qsizetype watchCount() const;
    [[nodiscard]] const QString &home() const { return m_home; }

    // The store folders, in order: the agents' macOS folders under the home folder (so that a copied Mac
    // home works) and beside them the folders the same agents use on Linux.
    [[nodiscard]] static const std::vector<Root> &roots();
    // The agent kinds whose stores the paths lie in; none when a path lies outside every known store (or is
    // a store folder itself): then every agent must be rescanned. No paths: the empty set.
    [[nodiscard]] static std::optional<QSet<Agent::ProviderType>> changedProviders(std::span<const QString> paths,
                                                                                   QStringView home);
    // The root folders that exist, and the nearest existing folders at or under home above the others
    // (order of first need, each once).
    struct Split {
        QStringList existing;
        QStringList ancestors;
    };
    [[nodiscard]] static Split splitRoots(const QString &home);

private:
    [[nodiscard]] bool watchAncestors(const QStringList &wanted);
    [[nodiscard]] bool startStream(const QStringList &paths);
    void handleEvents(const QStringList &paths);
    void scheduleAncestorCheck();
    void ancestorChanged();
    void rootGone(const QString &path);
    void limitReached();
    void postChange(const QStringList &paths);

    QString m_home;
    Options m_options;
    std::unique_ptr<FileEventStream> m_stream;
    std::unique_ptr<FolderEventSource> m_ancestors;
    QStringList m_watchedRoots;
    bool m_isWatching = false;
    bool m_ancestorCheckQueued = false;
};

} // namespace kestrune
