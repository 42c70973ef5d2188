/*
 * Turns a typed query into a listing, metadata hits or content hits, delivered through the
 * caller's sink. The caller prepares candidates and, from that same list, their blobs, because
 * run() pairs the two by position. run() filters by project tokens, matches the blobs on its own
 * thread, then hands the remaining positions to contentPass. There, pool workers scan the indexed
 * texts into a shared ContentScan while the calling thread collects the results in candidate
 * order. The ContentScan lives on that thread's stack, so workers must have ended before
 * contentPass returns.
 */
#include "search/global_search.h"

#include "base/background_work.h"
#include "base/guarded.h"
#include "base/pool_task.h"
#include "base/process_pool.h"
#include "model/byte_search.h"
#include "model/text_folding.h"
#include "model/text_helpers.h"

#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace kestrune::GlobalSearch {

namespace {

using Clock = std::chrono::steady_clock;

const QString kDotSeparator = QStringLiteral(" \u00b7 ");

QThreadPool &processScanPool()
{
    // Never destroyed: scans of a run that went stale may still be ending while the process exits.
    static QThreadPool &pool =
        makeProcessPool(QStringLiteral("kestrune.globalSearch.scans"), std::max(1, QThread::idealThreadCount()));
    return pool;
}

// The texts of the latest candidate list and their blobs, kept across panel openings.
Guarded<QHash<QString, QByteArray>> &metadataCache()
{
    // Allocated and never freed, so no static destructor can pull the cache away from a thread
    // still using it at exit.
    static Guarded<QHash<QString, QByteArray>> *const cache = new Guarded<QHash<QString, QByteArray>>;
    return *cache;
}

// All tokens must occur somewhere in the lowered path, in any order: "web" and "api" both match
// "/src/Web/api". Tokens have to arrive lowered, as parseQuery gives them, since only the path is
// lowered here.
bool matchesTokens(const Agent::Project &project, const QStringList &tokens)
{
    if (tokens.isEmpty())
        return true;
    const QString path = project.path.toLower();
    return std::all_of(tokens.begin(), tokens.end(), [&](const QString &token) { return path.contains(token); });
}

// What the content pass found for one candidate.
enum class Outcome : quint8 { Pending, NoMatch, Match, Unindexed, Skipped };

// A snippet is present exactly when the outcome is Match; contentPass dereferences it on that
// basis.
struct Slot {
    Outcome outcome = Outcome::Pending;
    std::optional<SearchSnippet> snippet;
};

// The scans of one content pass, shared by its workers and its coordinator: workers take candidates in order and
// fill their results; the coordinator reads the results in order, so hits keep the candidates' order however the
// scans interleave.
struct ContentScan {
    // Borrowed from the caller, like index and sink below; valid for the workers only because
    // finish() waits for them.
    std::span<const Candidate> candidates;
    std::vector<size_t> order; // positions in candidates, in the pass's order
    QByteArray key;
    ContentSearchIndex &index;
    const Sink &sink;

    // Parallel to order, not to candidates: results[at] belongs to candidates[order[at]]. Sized
    // once and never resized; the slots are read and written under mutex.
    std::vector<Slot> results;
    std::atomic<size_t> next = 0;
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::condition_variable changed;
    // Workers that have not ended yet, including those still queued in the pool. Guarded by mutex
    // once the tasks have started.
    int running = 0;

    // results is sized from this->order because the parameter of the same name has already been
    // moved from; order must therefore stay declared before results.
    ContentScan(std::span<const Candidate> candidates, std::vector<size_t> order, QByteArray key,
                ContentSearchIndex &index, const Sink &sink)
        : candidates(candidates), order(std::move(order)), key(std::move(key)), index(index), sink(sink),
          results(this->order.size())
    {
    }

    Slot evaluate(const Agent::Session &session) const
    {
        if (const auto entry = index.entry(session)) {
            const auto found = rangeOfBytes(entry->lowered.view(), key);
            if (!found)
                return {Outcome::NoMatch, std::nullopt};
            // The match is found in the lowered text but the snippet is cut from the original; the
            // range fits both because the two have equal length.
            return {Outcome::Match, SearchSnippet::make(entry->original.view(), *found)};
        }
        // An indexed session without text, or one whose builds were given up, is no candidate still to come.
        if (index.isIndexed(session) || index.isGivenUp(session))
            return {Outcome::Skipped, std::nullopt};
        return {Outcome::Unindexed, std::nullopt};
    }

    void work()
    {
        while (!stop) {
            // The atomic increment gives a position to one worker only. The counter may run past
            // the end, once per worker, which the next test absorbs.
            const size_t at = next++;
            if (at >= results.size())
                break;
            if (!sink.isCurrent()) {
                // Set without the lock or a notification; the coordinator learns of it from the
                // notification at the end of this function.
                stop = true;
                break;
            }
            Slot slot = evaluate(candidates[order[at]].session);
            std::lock_guard lock(mutex);
            results[at] = std::move(slot);
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        // The count drops and the notification goes out under the lock, so finish() cannot return
        // and let the scan be destroyed while this worker still touches the condition variable.
        --running;
        changed.notify_all();
    }

    // Waits until the slot is filled or the scan stopped; the slot's outcome, Pending when stopped.
    Slot take(size_t at)
    {
        std::unique_lock lock(mutex);
        // Without workers running is 0 from the start, so the wait ends at once with a Pending
        // slot instead of blocking forever.
        changed.wait(lock, [&] { return results[at].outcome != Outcome::Pending || stop || running == 0; });
        // Moves the snippet out, so a slot may be taken only once.
        return std::move(results[at]);
    }

    // Stops the workers and waits for them: they read the caller's candidates and index.
    void finish()
    {
        // Workers notice the flag between candidates, so the wait lasts as long as the scans in
        // progress. A worker still queued must also get its turn to count itself out.
        stop = true;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == 0; });
    }
};

void contentPass(std::span<const Candidate> candidates, std::vector<size_t> order, const QByteArray &key,
                 ContentSearchIndex &index, const Sink &sink, const RunOptions &options)
{
    const qsizetype total = qsizetype(order.size());
    if (total == 0) {
        sink.finished(0, 0);
        return;
    }
    ContentScan scan(candidates, std::move(order), key, index, sink);
    QThreadPool &pool = options.scanPool ? *options.scanPool : processScanPool();
    // None once the quit has begun: at the first use of the pool then, nothing would wait for its threads.
    const int workers = quitRequested() ? 0 : int(std::min<qsizetype>(std::max(1, pool.maxThreadCount()), total));
    // Set before the first task starts: a fast worker would otherwise decrement a count that does
    // not include it yet.
    scan.running = workers;
    for (int worker = 0; worker < workers; ++worker)
        startTask(pool, [&scan] { scan.work(); });

    std::vector<ContentMatch> batch;
    qsizetype hits = 0;
    qsizetype unindexed = 0;
    auto lastDelivery = Clock::now();
    const auto deliver = [&] {
        sink.content(std::exchange(batch, {}));
        lastDelivery = Clock::now();
    };
    for (size_t at = 0; at < size_t(total); ++at) {
        // Blocks on this position even when later ones are ready, which is what keeps hits in
        // candidate order.
        const Slot slot = scan.take(at);
        if (!sink.isCurrent()) {
            scan.finish();
            return; // not even the batch gathered so far
        }
        // Tested before the slot is counted, so a match beyond the limit is dropped. Slots from
        // here on are not examined, and unindexed then covers only the part before the break.
        if (hits >= kContentLimit)
            break;
        switch (slot.outcome) {
        case Outcome::Match:
            batch.push_back({candidates[scan.order[at]], *slot.snippet});
            ++hits;
            // The first hit goes out at once. Later ones wait until a further hit arrives after
            // the interval has passed, or for the delivery after the loop.
            if (hits == 1 || Clock::now() - lastDelivery > options.batchInterval)
                deliver();
            break;
        case Outcome::Unindexed:
            ++unindexed;
            break;
        case Outcome::Pending: // stopped without a newer query: cannot happen while current
        case Outcome::NoMatch:
        case Outcome::Skipped:
            break;
        }
    }
    scan.finish();
    // Asked again because waiting for the workers may have taken long enough for a newer query to
    // arrive.
    if (!sink.isCurrent())
        return;
    if (!batch.empty())
        deliver();
    sink.finished(unindexed, total);
}

} // namespace

// For example, "fix proj:Web  Bug project:" gives the text "fix Bug" and the single token "web".
ParsedQuery parseQuery(const QString &query)
{
    ParsedQuery parsed;
    QStringList text;
    qsizetype start = 0;
    // Runs one step past the last character so that the end of the query closes the last word like
    // a space would.
    for (qsizetype at = 0; at <= query.size(); ++at) {
        if (at < query.size() && !query[at].isSpace())
            continue;
        const QStringView word = QStringView(query).sliced(start, at - start);
        start = at + 1;
        if (word.isEmpty())
            continue;
        const QString lowered = word.toString().toLower();
        // The two prefixes exclude each other, as "project:" has an "e" where "proj:" has its
        // colon; the order of the tests does not matter.
        const qsizetype prefix = lowered.startsWith(u"proj:") ? 5 : lowered.startsWith(u"project:") ? 8 : 0;
        if (prefix == 0)
            text.push_back(word.toString());
        else if (lowered.size() > prefix)
            parsed.tokens.push_back(lowered.sliced(prefix)); // a bare prefix is dropped
    }
    parsed.text = text.join(u' ');
    return parsed;
}

std::vector<Candidate> gatherSessionPairs(std::span<const Agent::Project> projects)
{
    std::vector<Candidate> candidates;
    for (const auto &project : projects) {
        // One copy per project, shared by its candidates, so they stay valid after the caller's
        // projects are gone.
        const auto shared = std::make_shared<const Agent::Project>(project);
        for (const auto &session : shared->sessions)
            candidates.push_back({session, shared});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &left, const Candidate &right) {
        return left.session.lastModified() > right.session.lastModified();
    });
    return candidates;
}

std::vector<QByteArray> metadataBlobs(std::span<const Candidate> candidates)
{
    // Works on a snapshot, so no lock is held while texts are folded. When two calls overlap, the
    // later store wins, which costs only recomputation.
    const auto previous = metadataCache().withLock([](const QHash<QString, QByteArray> &cache) { return cache; });
    QHash<QString, QByteArray> cache;
    cache.reserve(qsizetype(candidates.size()));
    std::vector<QByteArray> blobs;
    blobs.reserve(candidates.size());
    for (const auto &candidate : candidates) {
        const QString text = candidate.session.lastMessage().value_or(QString()) + u'\n' + candidate.project->path;
        QByteArray blob = previous.value(text);
        // Null means not cached. The text itself is the key, so a changed last message misses the
        // cache and no stale blob can be returned.
        if (blob.isNull()) {
            const bool compose = ContentSearchIndex::needsComposition(QStringView(text));
            blob = TextFolding::lowered(compose ? text.normalized(QString::NormalizationForm_C) : text);
        }
        cache.insert(text, blob);
        blobs.push_back(std::move(blob));
    }
    metadataCache().withLock([&](QHash<QString, QByteArray> &shared) { shared = std::move(cache); });
    return blobs;
}

Hit metadataHit(const Candidate &candidate, const QString &query, QStringView home)
{
    const auto &lastMessage = candidate.session.lastMessage();
    const QString dateLabel = candidate.session.dateLabel();
    return Hit{candidate.session,
               candidate.project,
               lastMessage && !lastMessage->isEmpty() ? *lastMessage : dateLabel,
               candidate.project->displayPath(home) + kDotSeparator + dateLabel,
               false,
               query,
               std::nullopt};
}

Hit contentHit(const Candidate &candidate, const SearchSnippet &snippet, const QString &query, QStringView home)
{
    return Hit{candidate.session,
               candidate.project,
               snippet.line,
               candidate.project->displayPath(home) + kDotSeparator + candidate.session.dateLabel(),
               true,
               query,
               snippet.next};
}

// Positions in candidates, rather than copies, travel through the stages, which keeps them aligned
// with blobs.
void run(std::span<const Candidate> candidates, std::span<const QByteArray> blobs, const ParsedQuery &query,
         ContentSearchIndex &index, const Sink &sink, const RunOptions &options)
{
    if (!sink.isCurrent())
        return;
    std::vector<size_t> kept;
    for (size_t at = 0; at < candidates.size(); ++at) {
        if (matchesTokens(*candidates[at].project, query.tokens))
            kept.push_back(at);
    }

    // Text too short to search is ignored: the listing is filtered by tokens alone, and finished
    // is not called.
    if (!hasTwoCharacters(query.text)) {
        std::vector<Candidate> listing;
        for (size_t at = 0; at < kept.size() && qsizetype(listing.size()) < kListingLimit; ++at)
            listing.push_back(candidates[kept[at]]);
        sink.listing(std::move(listing));
        return;
    }

    const QByteArray key = ContentSearchIndex::foldedQuery(query.text);
    std::vector<Candidate> metadata;
    std::unordered_set<size_t> seen;
    for (const size_t at : kept) {
        // A candidate without a blob is not lost; it goes on to the content pass.
        if (at < blobs.size() && rangeOfBytes(blobs[at], key)) {
            metadata.push_back(candidates[at]);
            seen.insert(at);
            // Metadata matches beyond the limit never enter seen, so they are still scanned by
            // content.
            if (qsizetype(metadata.size()) >= kMetadataLimit)
                break;
        }
    }
    if (!sink.isCurrent())
        return;
    sink.metadata(std::move(metadata));
    if (options.pause.count() > 0)
        std::this_thread::sleep_for(options.pause);
    // The sleep cannot be interrupted, so a query replaced meanwhile is caught here, before any
    // indexed text is read.
    if (!sink.isCurrent())
        return;

    // Leaves out sessions already delivered as metadata hits, so none appears twice. With 100 kept
    // and 40 seen, 60 are scanned, and that is the total reported.
    std::vector<size_t> order;
    order.reserve(kept.size() - seen.size());
    for (const size_t at : kept) {
        if (!seen.contains(at))
            order.push_back(at);
    }
    contentPass(candidates, std::move(order), key, index, sink, options);
}

} // namespace kestrune::GlobalSearch
