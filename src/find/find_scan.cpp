#include "find/find_scan.h"

#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "find/find_query.h"
#include "model/text_folding.h"
#include "model/tool_grouping.h"
#include "render/message_render_cache.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <map>

namespace kestrune {

struct FindScanner::Prepared {
    std::vector<QByteArray> needles;
    std::optional<QString> hint;
    QString foldedQuery;
};

struct FindScanner::ScanState {
    std::map<int, std::vector<FindMatch>> rowMatches; // computed once per scan, reused by the second pass
    ToolCallKeys foldKeysToOpen;
};

// A rendering's find text, folded once for every query typed against it.
struct FindScanner::FindTextEntry {
    explicit FindTextEntry(const AttributedText &displayed)
        : findText(displayed), folded(findText.string)
    {
    }
    FindText findText;
    CaseFoldedText folded;
};

namespace {

bool containsEvery(QByteArrayView text, const std::vector<QByteArray> &needles)
{
    return std::all_of(needles.begin(), needles.end(), [text](const QByteArray &needle) {
        return !needle.isEmpty() && needle.size() <= text.size() && text.indexOf(needle) >= 0;
    });
}

bool isSuperseded(const FindScanner::Request &request)
{
    return request.search && !request.search->isCurrent(request.generation);
}

} // namespace

FindScanner::FindScanner(CachedRendering cached)
    : m_cached(std::move(cached))
{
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
    if (m_foldedRevision != request.revision || m_foldedRows.size() != request.rows.size()) {
        m_foldedRows.clear();
        m_foldedRows.reserve(request.rows.size());
        for (const Row &row : request.rows)
            m_foldedRows.push_back(TextFolding::lowered(ToolGroupRenderer::searchableText(row.message)));
        m_foldedRevision = request.revision;
    }
    return m_foldedRows;
}

std::shared_ptr<const FindScanner::FindTextEntry> FindScanner::findText(const Row &row, const ToolCallKeys &open,
                                                                        bool openChanged, qint64 revision)
{
    if (m_findTextRevision != revision || m_findTexts.size() > kFindTextLimit) {
        m_findTexts.clear();
        m_findTextRevision = revision;
    }
    QString key = row.renderKey;
    if (isToolActivity(row.message)) {
        QStringList openKeys;
        for (const QString &toggle : ToolGroupRenderer::toggleKeys(row.message)) {
            if (open.contains(toggle))
                openKeys.append(toggle);
        }
        openKeys.sort();
        key += u'\u0001';
        key += openKeys.join(u',');
    }
    if (const auto found = m_findTexts.constFind(key); found != m_findTexts.constEnd())
        return found.value();

    std::shared_ptr<const RenderedMessage> rendering;
    if (!openChanged && m_cached)
        rendering = m_cached(row.renderKey);
    if (!rendering)
        rendering = MessageRenderCache::render(row.message, open, std::nullopt);
    auto entry = std::make_shared<const FindTextEntry>(rendering->attributed());
    m_findTexts.insert(key, entry);
    return entry;
}

const std::vector<FindMatch> &FindScanner::rowMatches(int row, const Request &request, const Prepared &prepared,
                                                      ScanState &state)
{
    if (const auto found = state.rowMatches.find(row); found != state.rowMatches.end())
        return found->second;

    const Row &entry = request.rows[size_t(row)];
    ToolCallKeys open = request.openToolCalls;
    if (isToolActivity(entry.message)) {
        const ToolCallKeys holding = ToolGroupRenderer::toggleKeys(entry.message, request.query);
        state.foldKeysToOpen.unite(holding);
        open.unite(holding);
    }
    const bool openChanged = open.size() != request.openToolCalls.size();
    const auto text = findText(entry, open, openChanged, request.revision);

    std::vector<FindMatch> matches;
    for (const CaseFoldedText::Range occurrence : text->folded.occurrences(prepared.foldedQuery)) {
        if (const auto hit = text->findText.hit({occurrence.location, occurrence.length}))
            matches.push_back({row, hit->displayRange, hit->cell, hit->rangeInCell});
    }
    return state.rowMatches.emplace(row, std::move(matches)).first->second;
}

void FindScanner::scan(const Request &request, const Sink &sink)
{
    const Prepared prepared{FindQuery::needles(request.query), FindQuery::hint(request.line),
                            CaseFoldedText::fold(request.query)};

    const std::vector<QByteArray> &folded = foldedRows(request);
    std::vector<int> candidates;
    for (size_t row = 0; row < folded.size(); ++row) {
        if (containsEvery(folded[row], prepared.needles))
            candidates.push_back(int(row));
    }
    if (isSuperseded(request))
        return;

    std::optional<int> hintRow;
    if (prepared.hint) {
        for (const int row : candidates) {
            if (request.rows[size_t(row)].message.text().contains(*prepared.hint, Qt::CaseInsensitive)) {
                hintRow = row;
                break;
            }
        }
    }

    ScanState state;
    std::optional<FindMatch> early;
    if (request.reveal) {
        std::vector<int> order;
        order.reserve(candidates.size() + 1);
        if (hintRow)
            order.push_back(*hintRow);
        order.insert(order.end(), candidates.begin(), candidates.end());
        for (const int row : order) {
            if (isSuperseded(request))
                return;
            const auto &matches = rowMatches(row, request, prepared, state);
            if (!matches.empty()) {
                early = matches.front();
                if (sink.firstMatch)
                    sink.firstMatch({*early, state.foldKeysToOpen, qsizetype(candidates.size())});
                break;
            }
        }
    }

    AllMatches all;
    for (const int row : candidates) {
        if (isSuperseded(request))
            return;
        const auto &matches = rowMatches(row, request, prepared, state);
        all.matches.insert(all.matches.end(), matches.begin(), matches.end());
    }

    const auto indexWhere = [&all](const auto &test) -> qsizetype {
        const auto found = std::find_if(all.matches.begin(), all.matches.end(), test);
        return found == all.matches.end() ? 0 : found - all.matches.begin();
    };
    if (early)
        all.currentIndex = indexWhere([&early](const FindMatch &match) {
            return match.row == early->row && match.range == early->range;
        });
    else if (hintRow)
        all.currentIndex = indexWhere([row = *hintRow](const FindMatch &match) { return match.row == row; });
    all.foldKeysToOpen = std::move(state.foldKeysToOpen);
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
    return queue;
}

// Wraps a delivery so that it runs on the main thread, only while the guard exists and the search is
// still the newest one.
template <typename Value>
std::function<void(Value)> onMainThread(QObject *guard, std::shared_ptr<const AtomicCounter> search,
                                        qint64 generation, std::function<void(Value)> deliver)
{
    if (!deliver)
        return {};
    return [guard = QPointer<QObject>(guard), search = std::move(search), generation,
            deliver = std::move(deliver)](Value value) {
        runOnMainThread([guard, search, generation, deliver, value = std::move(value)]() mutable {
            if (guard && (!search || search->isCurrent(generation)))
                deliver(std::move(value));
        });
    };
}

} // namespace

void runFindScan(FindScanner::Request request, QObject *guard, FindScanner::Sink sink)
{
    FindScanner::Sink queued{
        onMainThread(guard, request.search, request.generation, std::move(sink.firstMatch)),
        onMainThread(guard, request.search, request.generation, std::move(sink.allMatches)),
    };
    findQueue().async([request = std::move(request), queued = std::move(queued)] {
        FindScanner::shared().scan(request, queued);
    });
}

} // namespace kestrune
