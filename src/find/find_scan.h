#pragma once

#include "find/case_folded_text.h"
#include "model/atomic_counter.h"
#include "model/chat_message.h"
#include "render/find_text.h"
#include "render/tool_group_renderer.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class QObject;
class QThreadPool;

namespace kestrune {

class RenderedMessage;

// One occurrence of an in-chat search: the table row, the range in the row's rendered text (for a table
// cell or a formula, the attachment character) and, inside a table, the cell and the range in its text.
struct FindMatch {
    int row = 0;
    FindText::Range range;
    std::optional<qsizetype> cell;
    std::optional<FindText::Range> rangeInCell;
    bool operator==(const FindMatch &) const = default;
};

// Turns an in-chat query into the ordered matches of a transcript snapshot: a byte prefilter over each row's
// lowered raw text skips rows that cannot match without rendering them; the others are searched in the text
// they display once rendered (table cells and formula sources spelled out, the inputs and results of folded
// tool calls that hold the query opened; for a global-search hit, the hit's own output shown whole, or its long
// text shown past its cut, when only that shows the query). Keeps, across scans, the lowered row texts of the newest
// transcript revision and up to kFindTextLimit prepared find texts. A scan stops at the first check that
// finds its search superseded. Rows are lowered, filtered and searched on all cores; the first match is looked
// for row by row, so that it comes as early as it can. Thread: one scan at a time (the "kestrune.find" queue;
// tests call it directly).
class FindScanner final {
public:
    static constexpr qsizetype kFindTextLimit = 4000;

    struct Row {
        QString renderKey;
        ChatMessage message;
    };

    struct Request {
        std::vector<Row> rows;
        ToolCallKeys openToolCalls; // the calls shown open when the search started
        QString query;              // as typed
        qint64 revision = 0;        // of the transcript the rows came from
        std::shared_ptr<const AtomicCounter> search;
        qint64 generation = 0; // the value of search this scan belongs to
        std::optional<QString> line; // a global-search hit's context line
        bool reveal = false;         // deliver the first match found before the full list
        // A global-search hit: the query is also looked for past the capped outputs and the cut text of the hit's
        // row (the hint row, else the first row whose capped form hides it), whose output then shows whole, or
        // text further.
        bool searchHit = false;
    };

    struct FirstMatch {
        FindMatch match;
        ToolCallKeys foldKeysToOpen; // collected so far
        qsizetype candidateCount = 0;
    };
    struct AllMatches {
        std::vector<FindMatch> matches;
        qsizetype currentIndex = 0;
        ToolCallKeys foldKeysToOpen;
        bool reveal = false;
        bool deliveredEarly = false;
    };
    struct Sink {
        std::function<void(FirstMatch)> firstMatch;
        std::function<void(AllMatches)> allMatches;
    };

    // The rendering of a render key that is already made, or null.
    using CachedRendering = std::function<std::shared_ptr<const RenderedMessage>(const QString &renderKey)>;

    explicit FindScanner(CachedRendering cached);
    ~FindScanner();

    // Runs one scan to its end or to the first check that finds it superseded (then delivers nothing more).
    void scan(const Request &request, const Sink &sink);

    // The scanner of the "kestrune.find" queue, reading the process-wide render cache.
    [[nodiscard]] static FindScanner &shared();

private:
    struct Prepared;
    struct ScanState;
    struct FindTextEntry;
    struct RowResult {
        ToolCallKeys foldKeysToOpen;
        std::vector<FindMatch> matches;
    };

    [[nodiscard]] const std::vector<QByteArray> &foldedRows(const Request &request);
    // Matches the rows not matched yet in this scan, in parallel when there are grain rows per thread;
    // false when the search was superseded meanwhile.
    [[nodiscard]] bool matchRows(std::span<const int> rows, const Request &request, const Prepared &prepared,
                                 ScanState &state, size_t grain);
    // Any thread of the scan.
    [[nodiscard]] RowResult matchRow(int row, const Request &request, const Prepared &prepared);
    [[nodiscard]] std::shared_ptr<const FindTextEntry> findText(const Row &row, const ToolCallKeys &open,
                                                                bool openChanged, qint64 revision);
    // Runs work(0) ... work(count - 1) on the scanner's threads and this one; returns when all are done.
    void forEachInParallel(size_t count, const std::function<void(size_t)> &work, size_t grain);

    CachedRendering m_cached;
    std::unique_ptr<QThreadPool> m_pool;
    qint64 m_foldedRevision = -1;
    std::vector<QByteArray> m_foldedRows;
    std::mutex m_findTextsLock; // the scan's threads share the find texts
    qint64 m_findTextRevision = -1;
    QHash<QString, std::shared_ptr<const FindTextEntry>> m_findTexts;
};

// Starts a scan on the "kestrune.find" queue and returns at once. Its deliveries are queued on the main
// thread and dropped when the guard is gone or the search has moved past the request's generation by then.
// Thread: main.
void runFindScan(FindScanner::Request request, QObject *guard, FindScanner::Sink sink);

} // namespace kestrune
