/*
 * Finds the matches of a query in a snapshot of rows, away from the main thread. A scan lowers the
 * rows, filters them by byte needles, optionally looks for one early match, then searches the
 * remaining candidates and joins the results in row order. Worker threads write to slots of their
 * own, and only the scanning thread changes the per-scan state; the map of find texts is shared
 * under a lock. Row texts and find texts outlive a scan and are keyed to the revision, so a
 * changed transcript must come with a new one.
 */
#include "find/find_scan.h"

#include "base/background_work.h"
#include "base/main_thread.h"
#include "base/pool_task.h"
#include "base/serial_queue.h"
#include "find/find_query.h"
#include "model/text_folding.h"
#include "model/tool_grouping.h"
#include "render/message_render_cache.h"
#include "render/thread_fonts.h"

#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <map>
#include <span>

namespace kestrune {

// Derived once per scan. searchHitRow is filled in after the prefilter and before any row is
// matched; from then on the threads only read this.
struct FindScanner::Prepared {
    std::vector<QByteArray> needles;
    std::optional<QString> hint;
    QString foldedQuery;
    // The row whose outputs show whole, or text further, where only that shows the query.
    std::optional<int> searchHitRow;
};

struct FindScanner::ScanState {
    std::map<int, RowResult> rows; // computed once per scan, reused by the second pass
};

// A rendering's find text, folded once for every query typed against it.
struct FindScanner::FindTextEntry {
    explicit FindTextEntry(const AttributedText &displayed)
        : findText(displayed), folded(findText.string)
    {
    }
    // Must be declared before folded, which is built from its string.
    FindText findText;
    CaseFoldedText folded;
};

namespace {

// Fewer items than this are not worth handing to other threads.
constexpr size_t kParallelMinimum = 32;

// Terms may stand anywhere and in any order: "foo bar" admits a row holding "bar foo", and the
// search in the rendered text then decides. An empty needle admits nothing, so an empty query
// yields no candidates.
bool containsEvery(QByteArrayView text, const std::vector<QByteArray> &needles)
{
    return std::all_of(needles.begin(), needles.end(), [text](const QByteArray &needle) {
        return !needle.isEmpty() && needle.size() <= text.size() && text.indexOf(needle) >= 0;
    });
}

// Without a search counter, only a quit request ends the scan early.
bool isSuperseded(const FindScanner::Request &request)
{
    return (request.search && !request.search->isCurrent(request.generation)) || quitRequested();
}

} // namespace

FindScanner::FindScanner(CachedRendering cached)
    : m_cached(std::move(cached)), m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setObjectName(QStringLiteral("kestrune.find"));
    // The scanning thread works too, so one thread is left for it: 8 give 7 helpers, and a single
    // one gives 0.
    m_pool->setMaxThreadCount(std::max(0, QThread::idealThreadCount() - 1));
}

void FindScanner::forEachInParallel(size_t count, const std::function<void(size_t)> &work, size_t grain)
{
    // Rounds down: 100 rows with a grain of 32 get at most 3 helpers, and fewer than 32 rows stay
    // on the calling thread. The grain must not be 0.
    const size_t helpers = std::min(size_t(m_pool->maxThreadCount()), count / grain);
    // Threads take the next free index instead of a fixed share, so a slow item holds up only the
    // thread that has it.
    std::atomic<size_t> next{0};
    const auto drain = [&next, count, &work] {
        for (size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1))
            work(index);
    };
    for (size_t helper = 0; helper < helpers; ++helper)
        startTask(*m_pool, drain);
    drain();
    // The helpers use references to locals of this call, so it must not return before they are
    // done.
    if (helpers > 0)
        waitForTasks(*m_pool);
}

FindScanner::~FindScanner() = default;

FindScanner &FindScanner::shared()
{
    static FindScanner scanner([](const QString &key) -> std::shared_ptr<const RenderedMessage> {
        return MessageRenderCache::shared()->cached(key);
    });
    return scanner;
}

const std::vector<QByteArray> &FindScanner::foldedRows(const Request &request)
{
    // The row count is compared as well, so that the result has one text for each row of this
    // request.
    if (m_foldedRevision != request.revision || m_foldedRows.size() != request.rows.size()) {
        // Sized before the threads start: each assigns only elements of its own, and the vector
        // does not move meanwhile.
        m_foldedRows.assign(request.rows.size(), QByteArray());
        forEachInParallel(
            request.rows.size(),
            [this, &request](size_t row) {
                m_foldedRows[row] = TextFolding::lowered(ToolGroupRenderer::searchableText(request.rows[row].message));
            },
            kParallelMinimum);
        m_foldedRevision = request.revision;
    }
    return m_foldedRows;
}

// Looks the text up under the render key and the row's own open calls, and prepares it only on a
// miss. That work happens outside the lock, so other threads can go on looking up and adding
// texts.
std::shared_ptr<const FindScanner::FindTextEntry> FindScanner::findText(const Row &row, const ToolCallKeys &open,
                                                                        bool openChanged, qint64 revision)
{
    QString key = row.renderKey;
    QStringList openKeys;
    for (const QString &renderingKey : ToolGroupRenderer::renderingKeys(row.message)) {
        if (open.contains(renderingKey))
            openKeys.append(renderingKey);
    }
    // Sorted so that the same open calls give the same key in whatever order they are listed.
    openKeys.sort();
    key += u'\u0001';
    key += openKeys.join(u',');
    {
        const std::lock_guard lock(m_findTextsLock);
        // The map is emptied as a whole; entries that other threads are still searching live on
        // through their shared pointers.
        if (m_findTextRevision != revision || m_findTexts.size() > kFindTextLimit) {
            m_findTexts.clear();
            m_findTextRevision = revision;
        }
        if (const auto found = m_findTexts.constFind(key); found != m_findTexts.constEnd())
            return found.value();
    }

    std::shared_ptr<const RenderedMessage> rendering;
    // The lookup gets the render key alone, which does not tell it that this scan opened further
    // calls, so such a row is rendered anew.
    if (!openChanged && m_cached)
        rendering = m_cached(row.renderKey);
    if (!rendering)
        rendering = MessageRenderCache::render(row.message, open, std::nullopt);
    auto entry = std::make_shared<const FindTextEntry>(rendering->attributed());
    const std::lock_guard lock(m_findTextsLock);
    if (m_findTextRevision == revision)
        m_findTexts.insert(key, entry);
    return entry;
}

// Decides first which folded parts must open, then searches the row as rendered with them open.
// The ranges therefore fit the display only once the receiver has opened foldKeysToOpen.
FindScanner::RowResult FindScanner::matchRow(int row, const Request &request, const Prepared &prepared)
{
    const Row &entry = request.rows[size_t(row)];
    RowResult result;
    ToolCallKeys open = request.openToolCalls;
    if (isToolActivity(entry.message))
        result.foldKeysToOpen = ToolGroupRenderer::toggleKeys(entry.message, request.query);
    // An unset searchHitRow equals no row.
    if (row == prepared.searchHitRow)
        result.foldKeysToOpen.unite(ToolGroupRenderer::hiddenKeys(entry.message, request.query));
    open.unite(result.foldKeysToOpen);
    // Uniting only adds keys, so an unchanged size means that all of them were open already.
    const bool openChanged = open.size() != request.openToolCalls.size();
    const auto text = findText(entry, open, openChanged, request.revision);
    for (const CaseFoldedText::Range occurrence : text->folded.occurrences(prepared.foldedQuery)) {
        // An occurrence that hit() does not place in the displayed text is dropped.
        if (const auto hit = text->findText.hit({occurrence.location, occurrence.length}))
            result.matches.push_back({row, hit->displayRange, hit->cell, hit->rangeInCell});
    }
    return result;
}

// Adds the results of the given rows to state. When the search is superseded nothing is stored, so
// the empty result of a skipped row is never taken for a searched one.
bool FindScanner::matchRows(std::span<const int> rows, const Request &request, const Prepared &prepared,
                            ScanState &state, size_t grain)
{
    std::vector<int> missing;
    for (const int row : rows) {
        if (!state.rows.contains(row))
            missing.push_back(row);
    }
    std::sort(missing.begin(), missing.end()); // the hint row can come twice
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::vector<RowResult> results(missing.size());
    std::atomic<bool> superseded = false;
    forEachInParallel(
        missing.size(),
        [&](size_t index) {
            // Lets the remaining indexes run out quickly once one thread has seen the change.
            if (superseded.load(std::memory_order_relaxed))
                return;
            if (isSuperseded(request)) {
                superseded = true;
                return;
            }
            results[index] = matchRow(missing[index], request, prepared);
        },
        grain);
    if (superseded)
        return false;
    // The map is changed only here, after the threads are done, so it needs no lock.
    for (size_t index = 0; index < missing.size(); ++index)
        state.rows.emplace(missing[index], std::move(results[index]));
    return true;
}

void FindScanner::scan(const Request &request, const Sink &sink)
{
    Prepared prepared{FindQuery::needles(request.query), FindQuery::hint(request.line),
                      CaseFoldedText::fold(request.query), std::nullopt};

    const std::vector<QByteArray> &folded = foldedRows(request);
    // Not a vector<bool>, whose elements share bytes: threads writing neighbouring rows would
    // race.
    std::vector<char> admitted(folded.size(), 0);
    forEachInParallel(
        folded.size(), [&](size_t row) { admitted[row] = containsEvery(folded[row], prepared.needles); },
        kParallelMinimum);
    std::vector<int> candidates;
    for (size_t row = 0; row < admitted.size(); ++row) {
        if (admitted[row])
            candidates.push_back(int(row));
    }
    // Lowering and filtering run to their end unchecked; this is the first point where a
    // superseded scan stops.
    if (isSuperseded(request))
        return;

    // Only candidates are asked, so a row that contains the hint but lacks a term of the query is
    // passed over.
    std::optional<int> hintRow;
    if (prepared.hint) {
        for (const int row : candidates) {
            if (request.rows[size_t(row)].message.text().contains(*prepared.hint, Qt::CaseInsensitive)) {
                hintRow = row;
                break;
            }
        }
    }

    if (request.searchHit) {
        // The hit's own row: the one its line names, else the first that only a whole output or a text shown
        // further shows it in.
        if (hintRow) {
            prepared.searchHitRow = hintRow;
        } else {
            const auto hides = std::find_if(candidates.begin(), candidates.end(), [&request](int row) {
                return !ToolGroupRenderer::hiddenKeys(request.rows[size_t(row)].message, request.query).isEmpty();
            });
            if (hides != candidates.end())
                prepared.searchHitRow = *hides;
        }
    }

    ScanState state;
    std::optional<FindMatch> early;
    // The hint row stands first and again at its own place, where its stored result is reused:
    // candidates 2, 5, 7 with hint row 7 are tried as 7, 2, 5, 7.
    if (request.reveal) {
        std::vector<int> order;
        order.reserve(candidates.size() + 1);
        if (hintRow)
            order.push_back(*hintRow);
        order.insert(order.end(), candidates.begin(), candidates.end());
        // Row by row: rows searched together would wait for the slowest of them.
        ToolCallKeys foldKeysSoFar;
        for (const int row : order) {
            if (isSuperseded(request) || !matchRows(std::span(&row, 1), request, prepared, state, 1))
                return;
            const RowResult &result = state.rows.at(row);
            // Rows searched without a match contribute their keys too.
            foldKeysSoFar.unite(result.foldKeysToOpen);
            if (!result.matches.empty()) {
                early = result.matches.front();
                if (sink.firstMatch)
                    sink.firstMatch({*early, foldKeysSoFar, qsizetype(candidates.size())});
                break;
            }
        }
    }

    // The full pass: the rows the early pass did not reach, on all threads, then everything in row order.
    if (isSuperseded(request) || !matchRows(candidates, request, prepared, state, kParallelMinimum)
        || isSuperseded(request))
        return;
    // Each candidate has an entry in state by now, so at() finds it, and walking the ascending
    // candidates gives row order whichever thread finished first.
    AllMatches all;
    for (const int row : candidates) {
        const RowResult &result = state.rows.at(row);
        all.matches.insert(all.matches.end(), result.matches.begin(), result.matches.end());
        all.foldKeysToOpen.unite(result.foldKeysToOpen);
    }

    // Falls back to index 0 when no match passes the test.
    const auto indexWhere = [&all](const auto &test) -> qsizetype {
        const auto found = std::find_if(all.matches.begin(), all.matches.end(), test);
        return found == all.matches.end() ? 0 : found - all.matches.begin();
    };
    // Points the full list at the match already found: with 3 matches in row 2 and the early one
    // first in row 7, the index is 3. Without an early match, the first match of the hint row is
    // taken.
    if (early)
        all.currentIndex = indexWhere([&early](const FindMatch &match) {
            return match.row == early->row && match.range == early->range;
        });
    else if (hintRow)
        all.currentIndex = indexWhere([row = *hintRow](const FindMatch &match) { return match.row == row; });
    all.reveal = request.reveal;
    all.deliveredEarly = early.has_value();
    if (sink.allMatches)
        sink.allMatches(std::move(all));
}

namespace {

SerialQueue &findQueue()
{
    // The scanner is made first so that it outlives the queue, which drains its tasks when destroyed.
    static SerialQueue queue((static_cast<void>(FindScanner::shared()), QStringLiteral("kestrune.find")));
    // Made after the queue, so destroyed before it. Its thread renders rows, measuring text.
    static const BackgroundWork::Registration registration = BackgroundWork::shared().add(textMeasuringOwnerOf(queue));
    return queue;
}

// Wraps a delivery so that it runs on the main thread, only while the guard exists and the search is
// still the newest one.
template <typename Value>
std::function<void(Value)> onMainThread(QObject *guard, std::shared_ptr<const AtomicCounter> search,
                                        qint64 generation, std::function<void(Value)> deliver)
{
    // An empty callback stays empty, so that scan() still sees that this delivery is not wanted.
    if (!deliver)
        return {};
    return [guard = QPointer<QObject>(guard), search = std::move(search), generation,
            deliver = std::move(deliver)](Value value) {
        runOnMainThread([guard, search, generation, deliver, value = std::move(value)]() mutable {
            // Tested at delivery and not when queued, because the guard may be destroyed or a
            // newer search begun in between. With a null counter only the guard decides.
            if (guard && (!search || search->isCurrent(generation)))
                deliver(std::move(value));
        });
    };
}

} // namespace

void runFindScan(FindScanner::Request request, QObject *guard, FindScanner::Sink sink)
{
    // Built before the request is moved into the task, since both wrappers read its counter and
    // generation.
    FindScanner::Sink queued{
        onMainThread(guard, request.search, request.generation, std::move(sink.firstMatch)),
        onMainThread(guard, request.search, request.generation, std::move(sink.allMatches)),
    };
    // The task owns the request and the wrapped sink, so nothing of the caller's has to outlive
    // this call.
    findQueue().async([request = std::move(request), queued = std::move(queued)] {
        FindScanner::shared().scan(request, queued);
    });
}

} // namespace kestrune
