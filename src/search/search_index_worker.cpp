#include "search/search_indexer.h"

#include "base/background_work.h"
#include "search/content_search_index.h"

#include <algorithm>

namespace kestrune::SearchIndexer {

namespace {

// A change to a database's side file counts for the database.
QString withoutDatabaseSuffixes(QString path)
{
    for (const auto &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (path.endsWith(suffix))
            path.chop(suffix.size());
    }
    return path;
}

// How many folders up from a changed path its session's store may lie: the path itself and five ancestors.
constexpr int kLookups = 6;

} // namespace

Worker::Worker(Services services) : m_services(std::move(services)) {}

void Worker::update(std::vector<Agent::Project> projects)
{
    // A list of tens of thousands of sessions takes this thread a while, far longer on a loaded machine: the
    // quit, which waits for it, cuts it short at any step, before it changes anything when it can. The sessions
    // are ordered through light references to them, and copied once, into the map kept.
    struct Reference {
        const Agent::Session *session;
        size_t project;
    };
    std::vector<std::shared_ptr<const Agent::Project>> shared;
    shared.reserve(projects.size());
    std::vector<Reference> listed;
    for (auto &project : projects) {
        if (quitRequested())
            return;
        // One copy of the project for all its sessions: builds of other agents load through it.
        shared.push_back(std::make_shared<const Agent::Project>(std::move(project)));
        for (const auto &session : shared.back()->sessions)
            listed.push_back({&session, shared.size() - 1});
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Reference &left, const Reference &right) {
        return left.session->lastModified() > right.session->lastModified();
    });

    std::unordered_map<SessionKey, Listed> sessions;
    sessions.reserve(listed.size());
    for (const auto &entry : listed) {
        if (quitRequested())
            return;
        // The newest of equal keys wins.
        sessions.try_emplace(entry.session->key(), Listed{*entry.session, shared[entry.project]});
    }
    auto previous = std::exchange(m_sessions, std::move(sessions));
    m_byStore.clear();
    for (const auto &[key, entry] : m_sessions) {
        if (quitRequested())
            return;
        m_byStore[key.storePath].push_back(key);
    }

    if (quitRequested())
        return;
    if (!m_reconciled) {
        // The first list of the run: old formats go, sessions no longer listed go, and every session is asked
        // (the build answers at once for one whose text is up to date).
        m_reconciled = true;
        m_services.removeLegacyIndexes();
        std::unordered_set<SessionKey> keeping;
        keeping.reserve(m_sessions.size());
        for (const auto &[key, entry] : m_sessions) {
            if (quitRequested())
                return;
            keeping.insert(key);
        }
        if (quitRequested())
            return;
        m_services.prune(keeping);
        for (const auto &entry : listed) {
            if (quitRequested())
                return;
            m_queue.enqueue(entry.session->key(), SearchIndexQueue<SessionKey>::Priority::Normal);
        }
    } else {
        for (const auto &entry : listed) {
            if (quitRequested())
                return;
            const auto before = previous.find(entry.session->key());
            const bool unchanged = before != previous.end()
                                   && before->second.session.lastModified() == entry.session->lastModified();
            if (unchanged && m_services.isIndexed(*entry.session))
                continue;
            m_queue.enqueue(entry.session->key(), SearchIndexQueue<SessionKey>::Priority::Normal);
        }
    }
    pump();
}

void Worker::storesChanged(std::span<const QString> paths)
{
    for (const auto &changed : paths) {
        QString path = withoutDatabaseSuffixes(SessionKey::standardizedStorePath(changed));
        for (int lookup = 0; lookup < kLookups && path.size() >= 2; ++lookup) {
            if (const auto found = m_byStore.constFind(path); found != m_byStore.cend()) {
                for (const auto &key : *found)
                    m_queue.enqueue(key, SearchIndexQueue<SessionKey>::Priority::Urgent);
            }
            const qsizetype slash = path.lastIndexOf(u'/');
            if (slash < 0)
                break;
            path = slash == 0 ? QStringLiteral("/") : path.left(slash);
        }
    }
    pump();
}

void Worker::finished(const SessionKey &key, std::optional<double> retryAfter)
{
    m_queue.finish(key);
    if (retryAfter)
        m_services.retryLater(*retryAfter + kRetrySlack, key);
    pump();
    if (!m_queue.isIdle())
        return;
    m_pacing.forgetBefore(m_services.now());
    m_services.scheduleSave();
    if (!m_premapped) {
        // The newest texts in memory before the first search needs them; the index keeps only so many mapped.
        m_premapped = true;
        std::vector<const Agent::Session *> newest;
        newest.reserve(m_sessions.size());
        for (const auto &[listedKey, entry] : m_sessions)
            newest.push_back(&entry.session);
        const auto count = std::min(newest.size(), size_t(ContentSearchIndex::kMappedEntryLimit));
        std::partial_sort(newest.begin(), newest.begin() + qsizetype(count), newest.end(),
                          [](const auto *left, const auto *right) { return left->lastModified() > right->lastModified(); });
        for (size_t at = 0; at < count && !quitRequested(); ++at)
            m_services.premap(*newest[at]);
    }
}

void Worker::enqueue(const SessionKey &key)
{
    m_queue.enqueue(key, SearchIndexQueue<SessionKey>::Priority::Normal);
    pump();
}

void Worker::wake()
{
    const double now = m_services.now();
    // Any wake-up ends the one asked for: one that came early asks again below rather than leaving the held
    // sessions waiting for a wake-up that has passed.
    m_wakeAt.reset();
    for (const auto &key : m_pacing.release(now))
        m_queue.enqueue(key, SearchIndexQueue<SessionKey>::Priority::Urgent);
    pump();
}

void Worker::pump()
{
    const double now = m_services.now();
    while (m_queue.active.size() < size_t(kMaxRunning)) {
        const auto key = m_queue.next();
        if (!key)
            break;
        const auto found = m_sessions.find(*key);
        if (found == m_sessions.end() || !m_pacing.tryStart(*key, now)) {
            // Gone from the list since it was queued, or built too recently: held back until it is due.
            m_queue.finish(*key);
            continue;
        }
        m_services.startBuild(*key, found->second.session, found->second.project);
    }
    scheduleWake(now);
}

void Worker::scheduleWake(double now)
{
    const auto release = m_pacing.nextRelease();
    if (!release || (m_wakeAt && *m_wakeAt <= *release))
        return;
    m_wakeAt = release;
    m_services.wakeLater(std::max(0.0, *release - now));
}

} // namespace kestrune::SearchIndexer
