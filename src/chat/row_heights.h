#pragma once

#include "chat/chat_transcript.h"
#include "model/chat_message.h"
#include "render/message_render_cache.h"
#include "render/rendered_message.h"

#include <QFont>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// The geometry of one chat row that can be computed without a view: the row kinds, text widths, header
// and meta line heights, the collapse rule of long user messages and the row height formulas. The bubble
// cell lays itself out by the same numbers, so a row's answered height is the height the cell takes.
// Thread: main only for the functions that read fonts or the render cache; the rest any.
namespace ChatRowLayout {

enum class Kind { User, Assistant, Tool, ToolRun };

[[nodiscard]] Kind kind(const ChatMessage &message);

inline constexpr qreal kMaxTextWidth = 820;
inline constexpr qreal kNoWidthRowHeight = 80;       // every row while the list has no width
inline constexpr qreal kImageRowHeight = 126;        // a user message's row of images
inline constexpr qreal kCollapseThreshold = 108;     // user text taller than image row + this folds
inline constexpr qreal kCollapsedTextHeight = 72;    // visible text of a folded user message (+ image row)
inline constexpr qreal kShowMoreHeight = 22;         // gap and button under folded or unfolded text
inline constexpr qreal kCollapsedProbeLimit = 400;   // folded user messages are laid out up to here
inline constexpr qreal kAtEndSlack = 60;             // the reader is at the end within this of the bottom
inline constexpr qreal kHeightTolerance = 0.5;       // smaller height differences are not changes

// Width of the text of a row in a list of rowWidth, for a rendered message of naturalWidth; whole points.
[[nodiscard]] qreal textWidth(Kind kind, qreal rowWidth, qreal naturalWidth);
// 126 for a user message with an image block, else 0.
[[nodiscard]] qreal imageRowHeight(const ChatMessage &message);
// Width of a tool row's header in a list of rowWidth: min(820, max(rowWidth - 32, 120)).
[[nodiscard]] qreal headerWidth(qreal rowWidth);
// Height of a tool row's header: 26 + a second line when it wraps + the command line while collapsed.
[[nodiscard]] qreal toolRowHeight(const ChatMessage &message, bool expanded, qreal rowWidth);
// The meta line's font (the system font at 10 pt) and the height of one line of it, rounded up.
[[nodiscard]] QFont metaFont();
[[nodiscard]] qreal metaLineHeight();
// Whether a user message's text of this height gets "Show more": strictly taller than image row + 108.
[[nodiscard]] bool isCollapsible(qreal textHeight, qreal imageRow);
// The bottom inset of a tool run's bubble: 21 when its last call is open, else 7.
[[nodiscard]] qreal toolRunBottomInset(const ChatMessage &message, const ToolCallKeys &openToolCalls);

// The row height for text of contentHeight (including the image row of a user message).
[[nodiscard]] qreal rowHeight(const ChatMessage &message, qreal contentHeight, qreal rowWidth, bool expanded,
                              const ToolCallKeys &openToolCalls);
// The height of a text estimated from its characters per line (at most 600 lines of 18 pt); a tool run
// counts 19 pt per call. No layout, no rendering.
[[nodiscard]] qreal estimatedContentHeight(const ChatMessage &message, qreal rowWidth);
[[nodiscard]] qreal estimatedHeight(const ChatMessage &message, qreal rowWidth, bool expanded,
                                    const ToolCallKeys &openToolCalls);

} // namespace ChatRowLayout

// Answers the chat list's row heights from what is known without laying text out: the rendered message's
// measured heights, then the heights the render cache remembers for the row's key and list width, then an
// estimate. Also seeds and stores those measured heights. Thread: main only.
class ChatRowHeights final {
public:
    explicit ChatRowHeights(std::shared_ptr<MessageRenderCache> cache = MessageRenderCache::shared());

    [[nodiscard]] MessageRenderCache &cache() const { return *m_cache; }

    // The height of a valid row; 80 while width is 0 or less.
    [[nodiscard]] qreal heightOfRow(const ChatTranscript &transcript, int row, qreal width,
                                    const QSet<QString> &expandedMessages) const;
    // The text width and collapsed state the row is measured at.
    [[nodiscard]] static qreal rowTextWidth(const ChatMessage &message, const RenderedMessage &rendered, qreal width);
    [[nodiscard]] static bool isCollapsed(const ChatMessage &message, const QSet<QString> &expandedMessages);

    // The row's rendering (rendered now when not cached; none outside the rows), its height cache seeded
    // from the remembered height for (key, width) when empty.
    [[nodiscard]] std::shared_ptr<RenderedMessage> rendered(const ChatTranscript &transcript, int row, qreal width) const;
    // Remembers the rendering's full height at the row's text width under the row's key and width.
    void storeMeasuredHeight(const ChatTranscript &transcript, int row, const RenderedMessage &rendered,
                             qreal width) const;

private:
    std::shared_ptr<MessageRenderCache> m_cache;
};

// Renders rows ahead of the reader: the last 300 rows when a transcript is installed, then 300 more above
// each time a row less than 100 rows below the window's start is shown. Thread: main only.
class RenderPrefetchWindow final {
public:
    static constexpr int kStep = ChatTranscript::kPrefetchWindow;
    static constexpr int kLookAhead = 100;

    // A transcript was installed (null: none): the items of its last rows.
    [[nodiscard]] ChatTranscript::PrefetchItems reset(const ChatTranscript *transcript);
    // The row is about to be shown: the items of the next step up when it is near the window's start.
    [[nodiscard]] ChatTranscript::PrefetchItems extend(const ChatTranscript &transcript, int row);
    [[nodiscard]] std::optional<int> from() const { return m_from; }

private:
    std::optional<int> m_from;
};

// Height changes noted during one turn of the event loop, applied together with the row to keep still.
// Thread: main only.
class PendingHeightChanges final {
public:
    struct Batch {
        std::vector<int> rows;        // ascending, all below the row count
        std::optional<int> anchorRow; // the row to keep still; none: the caller uses the last visible row
    };

    // Returns true when this is the first note since the last take(): the caller queues one take().
    bool note(int row, std::optional<int> anchorRow = std::nullopt);
    // The noted rows below rowCount and the anchor: the noted one, else the held one until it expires.
    [[nodiscard]] Batch take(int rowCount, const std::optional<int> &heldRow);
    [[nodiscard]] bool isEmpty() const { return m_rows.empty(); }

private:
    QSet<int> m_rows;
    std::optional<int> m_anchorRow;
};

// Rows whose renderings arrived near the viewport, measured ahead a few at a time so that the list does not
// stall: at most 8 ms per turn, only within 200 rows of the first visible row. Thread: main only.
class HeightPrefetchQueue final {
public:
    static constexpr int kRadius = 200;
    static constexpr std::chrono::milliseconds kBudget{8};

    // Queues the row when it lies within the radius of the first visible row; returns whether it did.
    bool offer(int row, int firstVisibleRow);
    void clear() { m_rows.clear(); }
    [[nodiscard]] bool isEmpty() const { return m_rows.empty(); }
    // Measures queued rows (below rowCount; others are dropped) in arrival order until the budget is
    // spent (the first row always); returns the rows measured. Rows left wait for the next run.
    std::vector<int> run(int rowCount, const std::function<void(int row)> &measure,
                         std::chrono::milliseconds budget = kBudget);

private:
    std::vector<int> m_rows;
};

} // namespace kestrune
