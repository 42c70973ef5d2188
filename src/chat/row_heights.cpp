/*
 * Computes how tall each chat row is, from a measured text height where one exists and from an
 * estimate otherwise. ChatRowLayout holds the arithmetic: a content height goes in, and the
 * insets, header, image row and meta line of the row's kind are added. ChatRowHeights finds the
 * content height in the render cache and writes new measurements back. The remaining classes
 * decide which rows to render ahead, gather height changes into batches and measure queued rows
 * within a time budget. Widths passed between them are row widths; textWidth() turns one into the
 * width the text is laid out in.
 */
#include "chat/row_heights.h"

#include "chat/tool_header_metrics.h"
#include "model/tool_grouping.h"
#include "render/tool_group_renderer.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace ChatRowLayout {

namespace {

constexpr qreal kEstimatedLineHeight = 18;
constexpr qreal kEstimatedCallHeight = 19;
// Also caps the estimate: 600 lines of 18 make at most 10800 for the text, however long the
// message is.
constexpr qint64 kEstimatedLineLimit = 600;

bool isFoldableToolRow(const ChatMessage &message)
{
    return isNotification(message) || isThinking(message) || isNotice(message);
}

qint64 linesOf(qint64 characters, qint64 perLine)
{
    // Rounds up, and an empty line still takes one: with 20 per line, 0 characters give 1, 20 give
    // 1 and 41 give 3. perLine must be positive.
    return std::max<qint64>(1, (characters + perLine - 1) / perLine);
}

} // namespace

Kind kind(const ChatMessage &message)
{
    switch (message.role) {
    case MessageRole::User:
        return Kind::User;
    case MessageRole::Assistant:
    case MessageRole::System:
        return Kind::Assistant;
    case MessageRole::Tool:
        break;
    }
    // Tool messages split in two: notifications, thinking and notices fold under a header, and the
    // rest are runs of calls.
    return isFoldableToolRow(message) ? Kind::Tool : Kind::ToolRun;
}

qreal textWidth(Kind kind, qreal rowWidth, qreal naturalWidth)
{
    const qreal base = std::min(kMaxTextWidth, std::max(qreal(120), rowWidth - 32));
    qreal width = base;
    switch (kind) {
    case Kind::User: {
        // The floor of 120 also keeps the upper bound above the lower one of 40, as std::clamp
        // requires. A row 500 wide gives 362; one 100 wide would give 50 and is raised to 120.
        const qreal upper = std::max(0.78 * rowWidth - 28, qreal(120));
        width = std::clamp(naturalWidth, qreal(40), upper);
        break;
    }
    case Kind::Assistant:
        break;
    case Kind::Tool:
    case Kind::ToolRun:
        width = base - 24;
        break;
    }
    // The result serves as a key of a rendering's height cache, so row widths that differ by a
    // fraction of a pixel can share an entry.
    return std::round(width);
}

qreal imageRowHeight(const ChatMessage &message)
{
    if (message.role != MessageRole::User || message.content().kind() != MessageContent::Kind::Blocks)
        return 0;
    const auto &blocks = message.content().blockList();
    const bool hasImage =
        std::any_of(blocks.begin(), blocks.end(), [](const ContentBlock &block) { return block.type == u"image"; });
    return hasImage ? kImageRowHeight : 0;
}

qreal headerWidth(qreal rowWidth)
{
    // The same limits as the base width in textWidth(), but not rounded.
    return std::min(kMaxTextWidth, std::max(rowWidth - 32, qreal(120)));
}

qreal toolRowHeight(const ChatMessage &message, bool expanded, qreal rowWidth)
{
    const int lines = ToolHeaderMetrics::lineCount(message, headerWidth(rowWidth));
    // The 26 already covers the first line, so three lines add two line heights. A count of 0 is
    // treated like 1.
    qreal height = qreal(std::max(0, lines - 1)) * ToolHeaderMetrics::lineHeight() + 26;
    // The command line is part of the header only while the row is folded.
    if (!expanded && ToolGrouping::command(message))
        height += ToolHeaderMetrics::commandLineHeight() + 3;
    return height;
}

QFont metaFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(10);
    return font;
}

qreal metaLineHeight()
{
    // A one-line label's height: the integer line height its size hint uses.
    return qreal(QFontMetrics(metaFont()).height());
}

bool isCollapsible(qreal textHeight, qreal imageRow)
{
    // The image row is added to the limit so that pictures alone do not make a short text
    // collapsible. A height exactly at the limit stays whole.
    return textHeight > imageRow + kCollapseThreshold;
}

qreal toolRunBottomInset(const ChatMessage &message, const ToolCallKeys &openToolCalls)
{
    const auto last = ToolGroupRenderer::lastToggleKey(message);
    // Only the last toggle matters, as it is the one that borders the bottom edge.
    return last && openToolCalls.contains(*last) ? 21 : 7;
}

// contentHeight is the height of the whole text, even for a collapsed message; the shortening
// happens here. The estimate and the measured heights both pass through this function, so they
// differ only in the content height.
qreal rowHeight(const ChatMessage &message, qreal contentHeight, qreal rowWidth, bool expanded,
                const ToolCallKeys &openToolCalls)
{
    switch (kind(message)) {
    case Kind::User: {
        const qreal imageRow = imageRowHeight(message);
        qreal base = contentHeight;
        // kShowMoreHeight is added in both states, since an expanded message keeps its toggle.
        // Text that is not collapsible ignores expanded.
        if (isCollapsible(contentHeight, imageRow))
            base = (expanded ? contentHeight : imageRow + kCollapsedTextHeight) + kShowMoreHeight;
        return base + 26 + 3 + metaLineHeight();
    }
    case Kind::Assistant:
        return contentHeight + 8 + 3 + metaLineHeight();
    case Kind::Tool: {
        const qreal header = toolRowHeight(message, expanded, rowWidth) + 8;
        // A folded row ignores the content height; an expanded one adds it below the header
        // together with 30 of spacing.
        return expanded ? header + 6 + 24 + contentHeight : header;
    }
    case Kind::ToolRun:
        // 15: the bubble's top inset of 7 and the 8 of the cell around the bubble.
        return contentHeight + toolRunBottomInset(message, openToolCalls) + 15 + 3 + metaLineHeight();
    }
    return contentHeight;
}

qreal estimatedContentHeight(const ChatMessage &message, qreal rowWidth)
{
    if (kind(message) == Kind::ToolRun) {
        qint64 calls = 0;
        for (const auto &block : message.content().blockList())
            calls += block.isToolCall() ? 1 : 0;
        // A run in which no block is a tool call is still given the height of one.
        return qreal(std::max<qint64>(calls, 1)) * kEstimatedCallHeight;
    }
    // Assumes about 7 pixels per character: a row 800 wide gives 672 / 7 = 96. Narrow rows reach
    // the 120 floor, whose 17 is raised to 20.
    const qint64 perLine =
        std::max<qint64>(20, qint64(std::max(0.9 * rowWidth - 48, qreal(120)) / 7));
    // Bounds the walk over text without line breaks: at 96 per line it stops after 57600
    // characters, by which point the line limit is reached anyway.
    const qint64 lineCharacterLimit = perLine * kEstimatedLineLimit;
    const QString text = message.text();
    qint64 lines = 0;
    qint64 characters = 0;
    for (const QChar unit : text) {
        if (lines >= kEstimatedLineLimit || characters >= lineCharacterLimit)
            break;
        if (unit == u'\n') {
            lines += linesOf(characters, perLine);
            characters = 0;
        } else if (!unit.isLowSurrogate()) {
            // A surrogate pair counts as one character, through its high half.
            ++characters;
        }
    }
    // Adds the paragraph still open when the loop ends. A trailing newline therefore counts as one
    // more line, and stopping at the limit can overshoot it, which the min below corrects.
    lines += linesOf(characters, perLine);
    return qreal(std::min(lines, kEstimatedLineLimit)) * kEstimatedLineHeight + imageRowHeight(message);
}

qreal estimatedHeight(const ChatMessage &message, qreal rowWidth, bool expanded, const ToolCallKeys &openToolCalls)
{
    return rowHeight(message, estimatedContentHeight(message, rowWidth), rowWidth, expanded, openToolCalls);
}

} // namespace ChatRowLayout

ChatRowHeights::ChatRowHeights(std::shared_ptr<MessageRenderCache> cache) : m_cache(std::move(cache)) {}

qreal ChatRowHeights::rowTextWidth(const ChatMessage &message, const RenderedMessage &rendered, qreal width)
{
    return ChatRowLayout::textWidth(ChatRowLayout::kind(message), width, rendered.naturalWidth());
}

bool ChatRowHeights::isCollapsed(const ChatMessage &message, const QSet<QString> &expandedMessages)
{
    // Says nothing about length: a short user message that is not expanded is reported as
    // collapsed too, and rowHeight() decides whether that changes its height.
    return ChatRowLayout::kind(message) == ChatRowLayout::Kind::User && !expandedMessages.contains(message.id);
}

qreal ChatRowHeights::heightOfRow(const ChatTranscript &transcript, int row, qreal width,
                                  const QSet<QString> &expandedMessages) const
{
    if (width <= 0)
        return ChatRowLayout::kNoWidthRowHeight;
    // The row must be within the transcript; unlike in rendered(), there is no range test here.
    const auto &message = transcript.messages()[std::size_t(row)];
    const auto &key = transcript.renderKeys()[std::size_t(row)];
    const bool expanded = expandedMessages.contains(message.id);
    const auto &open = m_cache->openToolCalls();
    // The sources go from most to least exact: the height held by the rendering for this text
    // width and fold state, then the height stored for the key and row width, then the estimate. A
    // rendering without a matching height falls through to the next source.
    if (const auto rendering = m_cache->cached(key)) {
        const auto height =
            rendering->cachedHeight(rowTextWidth(message, *rendering, width), isCollapsed(message, expandedMessages));
        if (height)
            return ChatRowLayout::rowHeight(message, *height, width, expanded, open);
    }
    if (const auto height = m_cache->measuredHeight(key, width))
        return ChatRowLayout::rowHeight(message, *height, width, expanded, open);
    return ChatRowLayout::estimatedHeight(message, width, expanded, open);
}

std::shared_ptr<RenderedMessage> ChatRowHeights::rendered(const ChatTranscript &transcript, int row, qreal width) const
{
    if (row < 0 || row >= transcript.rowCount())
        return nullptr;
    const auto &message = transcript.messages()[std::size_t(row)];
    const auto &key = transcript.renderKeys()[std::size_t(row)];
    auto rendering = m_cache->rendered(message, key, transcript.project().path);
    // Seeds a rendering that has no heights yet with the stored measurement. One that already
    // holds any height is left alone, even if that is for another width.
    if (rendering && rendering->heightCache.isEmpty() && width > 0) {
        if (const auto height = m_cache->measuredHeight(key, width))
            rendering->heightCache.insert(rowTextWidth(message, *rendering, width), *height);
    }
    return rendering;
}

void ChatRowHeights::storeMeasuredHeight(const ChatTranscript &transcript, int row, const RenderedMessage &rendered,
                                         qreal width) const
{
    if (width <= 0 || row < 0 || row >= transcript.rowCount())
        return;
    const auto &message = transcript.messages()[std::size_t(row)];
    // The rendering is keyed by text width and the shared store by row width. If the text was not
    // laid out at this text width, nothing is stored.
    const auto height = rendered.heightCache.constFind(rowTextWidth(message, rendered, width));
    if (height != rendered.heightCache.cend())
        m_cache->setMeasuredHeight(*height, transcript.renderKeys()[std::size_t(row)], width);
}

ChatTranscript::PrefetchItems RenderPrefetchWindow::reset(const ChatTranscript *transcript)
{
    if (!transcript) {
        m_from.reset();
        return {};
    }
    // Marks where the next extension upwards starts, for extend() to compare rows with.
    m_from = std::max(0, transcript->rowCount() - kStep);
    return transcript->prefetchItems(transcript->rowCount());
}

ChatTranscript::PrefetchItems RenderPrefetchWindow::extend(const ChatTranscript &transcript, int row)
{
    const int start = m_from.value_or(transcript.rowCount());
    // Nothing is left once the start has reached row 0, and nothing is due while the given row is
    // still kLookAhead or more below the start. Without an earlier reset() the start is the row
    // count.
    if (start <= 0 || row >= start + kLookAhead)
        return {};
    // Moved up before returning, so repeated calls with the same row do not ask for the same
    // window again. The items end at the old start.
    m_from = std::max(0, start - kStep);
    return transcript.prefetchItems(start);
}

bool PendingHeightChanges::note(int row, std::optional<int> anchorRow)
{
    // The latest given anchor wins; a call without one keeps the earlier anchor.
    if (anchorRow)
        m_anchorRow = anchorRow;
    // True only for the first row since the last take(), which tells the caller that a new batch
    // has begun.
    const bool first = m_rows.isEmpty();
    m_rows.insert(row);
    return first;
}

PendingHeightChanges::Batch PendingHeightChanges::take(int rowCount, const std::optional<int> &heldRow)
{
    Batch batch;
    // No anchor can be left behind here, because note() always adds a row along with it. The held
    // row is not reported either, as there is nothing to adjust.
    if (m_rows.isEmpty())
        return batch;
    for (const int row : std::as_const(m_rows)) {
        // Row numbers may be out of date by now, so those outside the present count are dropped.
        if (row >= 0 && row < rowCount)
            batch.rows.push_back(row);
    }
    std::sort(batch.rows.begin(), batch.rows.end());
    m_rows.clear();
    const auto anchor = std::exchange(m_anchorRow, std::nullopt);
    // A noted anchor takes precedence over the held row. If it turns out to be out of range the
    // batch has no anchor; the held row does not step in.
    batch.anchorRow = anchor ? anchor : heldRow;
    if (batch.anchorRow && (*batch.anchorRow < 0 || *batch.anchorRow >= rowCount))
        batch.anchorRow.reset();
    return batch;
}

bool HeightPrefetchQueue::offer(int row, int firstVisibleRow)
{
    // The distance counts in both directions and kRadius itself is still accepted. Repeated offers
    // of a row are queued each time.
    if (std::abs(row - firstVisibleRow) > kRadius)
        return false;
    m_rows.push_back(row);
    return true;
}

std::vector<int> HeightPrefetchQueue::run(int rowCount, const std::function<void(int row)> &measure,
                                          std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::vector<int> measured;
    std::size_t walked = 0;
    for (; walked < m_rows.size(); ++walked) {
        // The first entry is handled even with a budget of zero, so each run shortens a queue that
        // is not empty. The clock is read between entries, so one slow measurement can exceed the
        // budget.
        if (walked > 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        const int row = m_rows[walked];
        // A row out of range still counts as walked and leaves the queue with the others, but it
        // is not reported as measured.
        if (row < 0 || row >= rowCount)
            continue;
        measure(row);
        measured.push_back(row);
    }
    // Removes only the walked part; the rest waits for the next run in the same order.
    m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(walked));
    return measured;
}

} // namespace kestrune
