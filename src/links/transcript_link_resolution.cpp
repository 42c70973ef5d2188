#include "links/transcript_link_resolution.h"

#include "base/background_work.h"

#include "base/guarded.h"
#include "base/json.h"
#include "base/pool_task.h"
#include "base/process_pool.h"
#include "links/unrecorded_subagent_call.h"
#include "model/session_key.h"
#include "model/transcript_links.h"
#include "store/file_byte_search.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kestrune::TranscriptLinks {
namespace {

constexpr QLatin1String kSubagentsFolder("subagents");
constexpr QLatin1String kTranscriptExtension(".jsonl");
constexpr QLatin1String kMetaExtension(".meta.json");

QString titleSeparator()
{
    return QStringLiteral(" \u2013 ");
}
// A message is written before its transcript's last change; a transcript last changed this long before
// the link's time cannot hold it (the slack covers clocks and buffered writes).
constexpr double kModificationSlack = 300;
// Meta files and registry entries are a few hundred bytes; anything far larger is not one.
constexpr qint64 kSmallJsonLimit = qint64(1) << 20;

const QStringList &leadNames()
{
    static const QStringList names{QStringLiteral("team-lead"), QStringLiteral("lead"), QStringLiteral("main"),
                                   QStringLiteral("parent")};
    return names;
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString withoutExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > path.lastIndexOf(u'/') + 1 ? path.left(dot) : path;
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// The string members of a small JSON object that this resolver reads; nothing when the file cannot be
// read or holds no object.
struct JsonFields {
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<QString> agentType;
    std::optional<QString> toolUseId;
    std::optional<QString> sessionId;
    std::optional<double> startedAt;
};

std::optional<JsonFields> readJsonObject(const QString &path)
{
    const auto bytes = readWholeFile(path, kSmallJsonLimit);
    if (!bytes)
        return std::nullopt;
    std::optional<JsonFields> result;
    json::parse(std::string_view(bytes->constData(), size_t(bytes->size())), [&](const json::Element &root) {
        json::Fields fields(root);
        if (!fields)
            return;
        JsonFields found;
        // Each member counts only with the right type; another type is as good as absent.
        fields.lenient("name", found.name);
        fields.lenient("description", found.description);
        fields.lenient("agentType", found.agentType);
        fields.lenient("toolUseId", found.toolUseId);
        fields.lenient("sessionId", found.sessionId);
        fields.lenient("startedAt", found.startedAt);
        result = std::move(found);
    });
    return result;
}

QString titleFrom(const std::optional<JsonFields> &meta, const QString &fallbackName)
{
    if (!meta)
        return QStringLiteral("Subagent") + titleSeparator() + fallbackName;
    if (meta->name) {
        QString title = QStringLiteral("Teammate ") + *meta->name;
        if (meta->description)
            title += titleSeparator() + *meta->description;
        return title;
    }
    return QStringLiteral("Subagent") + titleSeparator()
        + meta->description.value_or(meta->agentType.value_or(fallbackName));
}

QString metaPathOf(const QString &transcript)
{
    return withoutExtension(transcript) + kMetaExtension;
}

// A sub-agent's log with its meta file, kept from the listing for a call that recorded no agent id.
struct DescribedLog {
    QString transcript;
    JsonFields meta;
};

QString agentIdOf(const QString &transcript)
{
    QString name = nameOf(withoutExtension(transcript));
    return name.startsWith(u"agent-") ? name.sliced(6) : name;
}

// The one log that answers what a call without an agent id asked for and that no other call of its
// transcript links to; nothing when none does, or more than one could be its log.
std::optional<Target> findByRequest(const std::vector<DescribedLog> &logs, const TranscriptLink &link,
                                    std::span<const ChatMessage> fromMessages)
{
    const auto call = unrecordedCall(fromMessages, *link.toolUseId);
    if (!call)
        return std::nullopt;
    std::optional<Target> found;
    for (const auto &[transcript, meta] : logs) {
        // A log whose meta file names a call is that call's (this call's was looked for by its id).
        if (meta.toolUseId || meta.description != call->request.description
            || meta.agentType != call->request.agentType)
            continue;
        if (call->claimed.contains(agentIdOf(transcript)) || (meta.name && call->claimed.contains(*meta.name)))
            continue;
        // Its first message is read last: the meta file alone rules out most logs.
        if (!opensWithPrompt(transcript, call->request.prompt))
            continue;
        if (found)
            return std::nullopt;
        found = Target{transcript, titleFrom(meta, link.agent.value_or(QStringLiteral("agent")))};
    }
    return found;
}

std::optional<Target> findSubagent(const QString &folder, const TranscriptLink &link,
                                   std::span<const ChatMessage> fromMessages)
{
    // The agent id becomes part of a file name only when it is one safe component.
    const std::optional<QString> safeAgent = link.agent && isSafeComponent(*link.agent) ? link.agent : std::nullopt;
    if (safeAgent) {
        const QString transcript = folder + QStringLiteral("/agent-") + *safeAgent + kTranscriptExtension;
        if (isFile(transcript))
            return Target{transcript, titleFrom(readJsonObject(metaPathOf(transcript)), *safeAgent)};
    }
    if (!link.agent && !link.toolUseId)
        return std::nullopt;
    const auto entries = listFolder(folder);
    if (!entries)
        return std::nullopt;
    const bool byRequest = link.toolUseId && !fromMessages.empty();
    std::vector<DescribedLog> described;
    std::optional<Target> candidate;
    for (const auto &entry : *entries) {
        if (!entry.name.endsWith(kMetaExtension))
            continue;
        auto meta = readJsonObject(entry.path);
        if (!meta)
            continue;
        QString transcript = entry.path.chopped(kMetaExtension.size()) + kTranscriptExtension;
        if (!isFile(transcript))
            continue;
        if (link.toolUseId && meta->toolUseId == link.toolUseId)
            return Target{transcript, titleFrom(meta, link.agent.value_or(QStringLiteral("agent")))};
        if (link.agent && !candidate && meta->name == link.agent)
            candidate = Target{transcript, titleFrom(meta, *link.agent)};
        if (byRequest)
            described.push_back({std::move(transcript), std::move(*meta)});
    }
    if (candidate || described.empty())
        return candidate;
    return findByRequest(described, link, fromMessages);
}

// Older versions kept a sub-agent's log beside the session's, in the project folder, with no meta file.
std::optional<Target> findSubagentBeside(const QString &current, const TranscriptLink &link)
{
    if (!link.agent || !isSafeComponent(*link.agent))
        return std::nullopt;
    const QString transcript = folderOf(current) + QStringLiteral("/agent-") + *link.agent + kTranscriptExtension;
    if (transcript == current || !isFile(transcript))
        return std::nullopt;
    return Target{transcript, titleFrom(readJsonObject(metaPathOf(transcript)), *link.agent)};
}

// Message locations found in this run, by message id and the transcript the link is in.
Guarded<QHash<QString, QString>> &messageLocations()
{
    static Guarded<QHash<QString, QString>> cache;
    return cache;
}

// The helpers that search candidate transcripts beside the thread that asked; the asking thread works
// too, so a search never waits for a free helper.
QThreadPool &searchPool()
{
    static QThreadPool &pool =
        makeProcessPool(QStringLiteral("kestrune.linkSearch"), std::max(1, QThread::idealThreadCount()));
    return pool;
}

// One message search: candidates nearest in time first, searched by any number of threads; the lowest
// index that matches wins, so the winner never depends on which read finishes first.
class MessageSearch {
public:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    MessageSearch(std::vector<QString> files, QByteArray needle, std::function<bool()> stopRequested)
        : m_files(std::move(files)), m_needle(std::move(needle)), m_stopRequested(std::move(stopRequested))
    {
    }

    // Runs the search with up to `helpers` more threads and returns the winning index, or kNone.
    static std::size_t run(const std::shared_ptr<MessageSearch> &search, int helpers)
    {
        // None once the quit has begun: the search ends at once, and the pool, if this is its first use,
        // is one nothing waits for.
        for (int i = 0; i < helpers && !quitRequested(); ++i)
            startTask(searchPool(), [search] { search->work(); });
        search->work();
        std::unique_lock lock(search->m_mutex);
        // Helpers that have not begun yet take nothing from now on; those at work finish their file.
        search->m_closed = true;
        search->m_idle.wait(lock, [&] { return search->m_inFlight == 0; });
        return search->m_best;
    }

private:
    void work()
    {
        while (const auto index = claim()) {
            const bool found = fileContainsBytes(m_files[*index], m_needle, [this, index = *index] {
                // A nearer match makes this file pointless.
                return m_bestSoFar.load(std::memory_order_relaxed) < index || quitRequested()
                    || (m_stopRequested && m_stopRequested());
            });
            finish(*index, found);
        }
    }

    std::optional<std::size_t> claim()
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_next >= m_files.size() || m_next > m_best || quitRequested()
            || (m_stopRequested && m_stopRequested()))
            return std::nullopt;
        ++m_inFlight;
        return m_next++;
    }

    void finish(std::size_t index, bool found)
    {
        std::lock_guard lock(m_mutex);
        if (found && index < m_best) {
            m_best = index;
            m_bestSoFar.store(index, std::memory_order_relaxed);
        }
        if (--m_inFlight == 0)
            m_idle.notify_all();
    }

    const std::vector<QString> m_files;
    const QByteArray m_needle;
    const std::function<bool()> m_stopRequested; // called only while the asking thread waits
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_next = 0;
    std::size_t m_best = kNone;
    std::atomic<std::size_t> m_bestSoFar{kNone}; // m_best, readable without the lock
    int m_inFlight = 0;
    bool m_closed = false;
};

std::vector<QString> messageCandidates(const QString &projectsRoot, const QString &current,
                                       const std::optional<Date> &timestamp)
{
    struct Candidate {
        QString path;
        double distance;
    };
    std::vector<Candidate> candidates;
    const auto projects = listFolder(projectsRoot);
    if (!projects)
        return {};
    const double earliest = timestamp ? timestamp->secondsSince1970() - kModificationSlack : 0;
    for (const auto &project : *projects) {
        if (!project.isDirectory)
            continue;
        const auto files = listFolder(project.path);
        if (!files)
            continue;
        for (const auto &file : *files) {
            if (!file.isRegularFile || !file.name.endsWith(kTranscriptExtension) || file.path == current)
                continue;
            const double modified = file.modified ? file.modified->secondsSince1970() : Date::distantPast().secondsSince1970();
            if (timestamp && modified < earliest)
                continue;
            candidates.push_back({file.path, timestamp ? std::abs(modified - timestamp->secondsSince1970()) : 0});
        }
    }
    if (timestamp) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });
    }
    std::vector<QString> paths;
    paths.reserve(candidates.size());
    for (auto &candidate : candidates)
        paths.push_back(std::move(candidate.path));
    return paths;
}

std::optional<QString> findMessage(const QString &messageId, const QString &projectsRoot, const QString &current,
                                   const std::optional<Date> &timestamp, const std::function<bool()> &stopRequested)
{
    const QString key = messageId + u'|' + current;
    if (auto cached = messageLocations().withLock([&](const auto &cache) { return cache.value(key); }); !cached.isEmpty())
        return cached;

    auto files = messageCandidates(projectsRoot, current, timestamp);
    if (files.empty())
        return std::nullopt;
    const QByteArray needle = "\"msg_id\":\"" + messageId.toUtf8() + '"';
    const int helpers = std::min(int(files.size()) - 1, searchPool().maxThreadCount() - 1);
    const auto search = std::make_shared<MessageSearch>(files, needle, stopRequested);
    const auto best = MessageSearch::run(search, std::max(0, helpers));
    if (best == MessageSearch::kNone || (stopRequested && stopRequested()))
        return std::nullopt;
    const QString &found = files[best];
    messageLocations().withLock([&](auto &cache) { cache.insert(key, found); });
    return found;
}

std::optional<QString> findPeer(const QString &peerName, const QString &projectsRoot,
                                const std::optional<Date> &timestamp)
{
    const auto registry = listFolder(folderOf(projectsRoot) + QStringLiteral("/sessions"));
    if (!registry)
        return std::nullopt;
    std::optional<std::vector<DirectoryEntry>> projects; // listed once, when first needed
    for (const auto &entry : *registry) {
        if (!entry.name.endsWith(u".json"))
            continue;
        const auto session = readJsonObject(entry.path);
        // The session id becomes a file name, so only a safe component will do.
        if (!session || session->name != peerName || !session->sessionId || !isSafeComponent(*session->sessionId))
            continue;
        if (timestamp && session->startedAt && *session->startedAt / 1000 > timestamp->secondsSince1970())
            continue;
        if (!projects)
            projects = listFolder(projectsRoot).value_or(std::vector<DirectoryEntry>{});
        for (const auto &project : *projects) {
            const QString transcript = project.path + u'/' + *session->sessionId + kTranscriptExtension;
            if (project.isDirectory && isFile(transcript))
                return SessionKey::standardizedStorePath(transcript);
        }
    }
    return std::nullopt;
}

} // namespace

Layout layoutOf(const QString &transcriptPath)
{
    const QString folder = folderOf(transcriptPath);
    Layout layout;
    if (nameOf(folder) == kSubagentsFolder) {
        const QString session = folderOf(folder);
        const QString project = folderOf(session);
        layout.subagentsDir = folder;
        layout.parentSession = project + u'/' + nameOf(session) + kTranscriptExtension;
        layout.projectsRoot = folderOf(project);
    } else {
        layout.subagentsDir = withoutExtension(transcriptPath) + u'/' + kSubagentsFolder;
        layout.projectsRoot = folderOf(folder);
    }
    return layout;
}

Target targetOf(const QString &file)
{
    if (nameOf(folderOf(file)) != kSubagentsFolder)
        return Target{file, std::nullopt};
    return Target{file, titleFrom(readJsonObject(metaPathOf(file)), nameOf(withoutExtension(file)))};
}

std::optional<Target> resolve(const TranscriptLink &link, const QString &fromFile,
                              const std::function<bool()> &stopRequested, std::span<const ChatMessage> fromMessages)
{
    const QString current = SessionKey::standardizedStorePath(fromFile);
    const Layout layout = layoutOf(current);
    if (layout.subagentsDir) {
        if (auto subagent = findSubagent(*layout.subagentsDir, link, fromMessages))
            return subagent;
    }
    if (!layout.parentSession) {
        if (auto subagent = findSubagentBeside(current, link))
            return subagent;
    }
    if (link.agent && leadNames().contains(*link.agent) && layout.parentSession)
        return Target{*layout.parentSession, std::nullopt};
    if (!layout.projectsRoot)
        return std::nullopt;
    if (link.msgId) {
        if (const auto found = findMessage(*link.msgId, *layout.projectsRoot, current, link.timestamp, stopRequested))
            return targetOf(*found);
    }
    if (link.peerName) {
        const auto found = findPeer(*link.peerName, *layout.projectsRoot, link.timestamp);
        if (!found || *found == current)
            return std::nullopt;
        return targetOf(*found);
    }
    return std::nullopt;
}

} // namespace kestrune::TranscriptLinks
