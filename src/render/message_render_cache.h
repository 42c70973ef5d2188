#pragma once

#include "model/atomic_counter.h"
#include "model/chat_message.h"
#include "render/formula_queue.h"
#include "render/math_rendering.h"
#include "render/rendered_message.h"
#include "render/tool_group_renderer.h"

#include <QCache>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

class CodeHighlighter;
class SerialQueue;

// The one place where chat messages become RenderedMessage values. The chat view asks for a row's rendering
// by its render key (rendered on the spot when missing), hands over batches of rows to render ahead of need
// on the "kestrune.render" queue, stores the heights it measured and says which tool calls are open. Code
// is highlighted at once while a message's code totals at most 8192 UTF-16 units, else (and always for
// prefetched rows) on the "kestrune.highlight" queue; every rendering stored from the background is
// announced with "kestrune.messageRerendered" (object: the render key). Background work carries the
// cache's epoch and the prefetch generation: after a reset or a batch for another session, work in flight
// stops and its results are never stored. Keeps renderings up to kByteLimit bytes, the least recently used
// going first; measured heights survive eviction.
// No rendering the cache makes waits for the formula typesetter, on the main thread or ahead of need: it shows
// formulas not typeset yet as their source. The FormulaQueue then typesets them, those on screen first
// (setFormulasOnScreen), and renders the message again with those done so far from time to time, and once with
// all; each rendering replaces the last and is announced the same way, so that the screen of a message of
// thousands of formulas fills in within seconds wherever the reader is in it. A formula that failed for taking
// too long stays source in the rendering kept until the message is asked for once the typesetter would try that
// formula again; then it is typeset anew, as above. Thread: main only, except renderKey(), render() and cached(),
// which run anywhere.
class MessageRenderCache final : public std::enable_shared_from_this<MessageRenderCache> {
public:
    // What the kept renderings may hold. One rendering larger than a quarter of it counts as a quarter, so that
    // the one on screen stays.
    static constexpr qsizetype kByteLimit = 48 * 1024 * 1024;
    // Code up to this many UTF-16 units in all is highlighted before an on-demand rendering returns.
    static constexpr qsizetype kSynchronousHighlightLimit = 8192;

    // The process-wide cache, made on first use and never destroyed.
    [[nodiscard]] static const std::shared_ptr<MessageRenderCache> &shared();
    // A cache of its own (tests, benchmarks). Destroy it on the main thread. highlightTime replaces the
    // highlighter's time limit per code block: tests under sanitizers on a busy machine need more room.
    [[nodiscard]] static std::shared_ptr<MessageRenderCache>
    create(std::optional<std::chrono::microseconds> highlightTime = std::nullopt, qsizetype byteLimit = kByteLimit,
           FormulaPieces formulaPieces = {});
    ~MessageRenderCache();

    // scope U+0001 id U+0001 ("tools" + block count for tool rows, else a hash of the text seeded per
    // process): valid only within one run. The chat view's scope is the session key's text form.
    [[nodiscard]] static QString renderKey(const ChatMessage &message, const QString &scope);
    // A fresh rendering, nothing cached. projectPath: the repository whose confirmed commits become links.
    [[nodiscard]] static std::shared_ptr<RenderedMessage> render(const ChatMessage &message,
                                                                 const ToolCallKeys &openToolCalls,
                                                                 const std::optional<QString> &projectPath);

    // The rendering to show for key, rendered now (with the open calls) when not cached. A cached one that shows
    // formulas as source whose typesetting failed has them typeset again once they may be (mathRetryDue).
    std::shared_ptr<RenderedMessage> rendered(const ChatMessage &message, const QString &key,
                                              const std::optional<QString> &projectPath);
    // The cached rendering of key, or null.
    [[nodiscard]] std::shared_ptr<RenderedMessage> cached(const QString &key) const;
    // Renders the rows not cached or queued yet, in order, on the render queue, never waiting for the
    // typesetter; returns at once. A batch for another scope stops the running one before its next message.
    void prefetch(const std::vector<std::pair<QString, ChatMessage>> &rows, const std::optional<QString> &projectPath);
    [[nodiscard]] bool isPrefetching(const QString &key) const { return m_prefetching.contains(key); }

    // Whether the rendering of key shows formulas as source that are being typeset.
    [[nodiscard]] bool isAwaitingFormulas(const QString &key) const { return m_awaitingFormulas.contains(key); }
    // The messages on screen whose formulas are being typeset, and the text of each in view (formulas, typeset
    // or not, as their source): their formulas come first. Replaces what was said before.
    void setFormulasOnScreen(std::vector<FormulaQueue::OnScreen> rows);
    // What was said last.
    [[nodiscard]] std::vector<FormulaQueue::OnScreen> formulasOnScreen() const { return m_formulaQueue->onScreen(); }

    [[nodiscard]] std::optional<qreal> measuredHeight(const QString &key, qreal width) const;
    void setMeasuredHeight(qreal height, const QString &key, qreal width);

    [[nodiscard]] const ToolCallKeys &openToolCalls() const { return m_openToolCalls; }
    // Adds keys to the open calls; returns those that were not open (their rows need rendering again).
    ToolCallKeys openToolCalls(const ToolCallKeys &keys);
    // Folds the calls and results, and their outputs shown whole back to capped ones.
    void closeToolCalls(const ToolCallKeys &keys);
    // Drops one key's rendering and measured heights.
    void forget(const QString &key);
    // Drops every rendering and measured height and moves to a new epoch: work in flight is not stored.
    void resetForTypography();
    [[nodiscard]] qint64 epoch() const { return m_epoch->value(); }

private:
    struct Storage; // the renderings, read from the render queue too
    struct CodeEntry {
        qsizetype start;
        QString language;
        QString code;
    };

    MessageRenderCache(std::optional<std::chrono::microseconds> highlightTime, qsizetype byteLimit,
                       FormulaPieces formulaPieces);

    [[nodiscard]] static std::vector<CodeEntry> codeBlocks(const RenderedMessage &rendering);
    [[nodiscard]] static std::shared_ptr<RenderedMessage> highlighted(const RenderedMessage &rendering,
                                                                      const std::vector<CodeEntry> &entries,
                                                                      CodeHighlighter &highlighter);
    void store(const QString &key, const std::shared_ptr<RenderedMessage> &rendering);
    void scheduleHighlighting(const QString &key, const std::shared_ptr<RenderedMessage> &rendering);
    // Typesets the message's formulas on the formula queue and stores its renderings with them, in pieces, over
    // the rendering that shows some as source. knownFormulas: those that rendering showed as source, when known;
    // else the queue renders the message once more to learn them.
    void scheduleTypesetting(const QString &key, const ChatMessage &message, const std::optional<QString> &projectPath,
                             std::optional<std::vector<MathWithoutWaiting::Formula>> knownFormulas = std::nullopt);
    // On the main thread: stores a rendering that typesetting made, the last one (Piece::Whole) or not. asSource:
    // the formulas it shows as source.
    using Piece = FormulaQueue::Piece;
    void storeTypeset(const QString &key, quint64 typesetting, const ToolCallKeys &open,
                      const std::shared_ptr<RenderedMessage> &rendering, Piece piece,
                      std::vector<MathWithoutWaiting::Formula> asSource, const ChatMessage &message,
                      const std::optional<QString> &projectPath);
    // Typesets again the formulas of key's rendering that failed, when one of them may now show typeset.
    void retryFailedFormulas(const QString &key, const ChatMessage &message, const std::optional<QString> &projectPath);

    std::shared_ptr<Storage> m_storage;
    std::optional<std::chrono::microseconds> m_highlightTime;
    std::unique_ptr<CodeHighlighter> m_mainHighlighter; // main thread only, made on first use
    std::shared_ptr<CodeHighlighter> m_highlighter;     // the highlight queue only
    QSet<QString> m_prefetching;
    // Keys stored with formulas as source, and the typesetting that is to replace each: only that one may store.
    QHash<QString, quint64> m_awaitingFormulas;
    // Keys stored, all their formulas tried, with some as source whose typesetting failed: those formulas.
    QHash<QString, std::vector<MathWithoutWaiting::Formula>> m_failedFormulas;
    quint64 m_lastTypesetting = 0;
    QString m_prefetchScope;
    std::shared_ptr<AtomicCounter> m_prefetchGeneration = std::make_shared<AtomicCounter>();
    std::shared_ptr<AtomicCounter> m_epoch = std::make_shared<AtomicCounter>();
    QHash<QString, QHash<qreal, qreal>> m_measuredHeights;
    ToolCallKeys m_openToolCalls;
    // Last, so they drain and stop before anything above goes away.
    std::unique_ptr<SerialQueue> m_highlightQueue;
    std::unique_ptr<SerialQueue> m_renderQueue;
    std::unique_ptr<FormulaQueue> m_formulaQueue; // renders rows again once their formulas are typeset
};

// Renders and lays out a sample message once at launch, off the main thread, so that fonts, patterns and
// the text machinery are loaded before the first chat opens. onMainThread then gets the sample's text to
// lay out in a text view of the application's (the widgets live above this library). Thread: main.
namespace RenderWarmup {
void start(std::function<void(const AttributedText &sample)> onMainThread = {});
// The sample as Markdown.
[[nodiscard]] QString sampleMarkdown();
} // namespace RenderWarmup

} // namespace kestrune
