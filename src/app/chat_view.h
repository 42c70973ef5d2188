#pragma once

#include "app/chat_list_view.h"
#include "app/chat_pane.h"
#include "app/text_document.h"
#include "base/date.h"
#include "base/notification_center.h"
#include "chat/row_anchors.h"
#include "chat/row_heights.h"
#include "chat/transcript_loader.h"
#include "render/tool_group_renderer.h"

#include <QSet>

#include <memory>
#include <optional>

class QLabel;

namespace kestrune {

class ChatBubbleCell;
class ChatFind;
class MessageRenderCache;
class RenderedMessage;
class ScrollMarksView;
class MessageTextView;
class TextPalette;

// The chat pane: one session's transcript as a virtualised list of bubble cells. Loads the session in the
// background (a newer show wins; stale results are dropped), installs live reloads after the common prefix of
// render keys without touching the rows above, answers row heights from caches or estimates and measures
// rows near the viewport a few at a time, keeps the reader at the end (or the anchor row still) while heights
// change, folds long messages and tool calls, and exports the transcript as Markdown. Row lookup for in-chat
// find: rowCount, cellForRow, textViewForRow, visibleRows, scroll(toRow). Thread: main only.
class ChatView final : public ChatPane, private ChatListSource {
public:
    struct Dependencies {
        std::shared_ptr<MessageRenderCache> cache;
        TranscriptLoader::Work work;
        [[nodiscard]] static Dependencies standard();
    };

    explicit ChatView(QWidget *parent = nullptr, Dependencies dependencies = Dependencies::standard());
    ~ChatView() override;

    void show(const Agent::Session &session, const Agent::Project &project) override;
    [[nodiscard]] std::optional<Shown> current() const override;
    [[nodiscard]] std::shared_ptr<const std::vector<ChatMessage>> shownMessages() const override;
    [[nodiscard]] QString exportMarkdown() const override;
    [[nodiscard]] std::optional<ChatPane::RowAnchor> captureAnchor() const override;
    void setPendingAnchor(const SessionKey &key, ChatPane::RowAnchor anchor) override;
    void setPendingRowMatch(const SessionKey &key, MessageTest test) override;
    void reveal(const QString &query, const std::optional<QString> &line, const Agent::Session &session) override;
    void typographyDidChange() override;
    void showFindBar() override;
    [[nodiscard]] bool isFindBarVisible() const override;
    void stepFindMatch(int step) override;
    void jumpToStart() override;
    void jumpToEnd() override;

    // The transcript on screen; null before the first load and after a failed one.
    [[nodiscard]] const ChatTranscript *transcript() const { return m_transcript.get(); }
    [[nodiscard]] int rowCount() const override;
    [[nodiscard]] ChatListView &list() const { return *m_list; }
    [[nodiscard]] QLabel &emptyLabel() const { return *m_emptyLabel; }
    // The cell showing a row, without making one; null when the row is not on screen.
    [[nodiscard]] ChatBubbleCell *cellForRow(int row) const;
    [[nodiscard]] MessageTextView *textViewForRow(int row) const;
    [[nodiscard]] std::optional<std::pair<int, int>> visibleRows() const { return m_list->visibleRows(); }
    // Puts the row's top (plus fraction of its height) at the visible top, and keeps it there for 2 s while
    // heights change.
    void scroll(int row, double fraction = 0);
    void scrollToEnd();
    // The reader sees the end: the visible bottom is within 60 pt of the list's end.
    [[nodiscard]] bool isAtEnd() const;

    [[nodiscard]] const QSet<QString> &expandedMessages() const { return m_expandedMessages; }
    // Expands a row (find reveals a match in it), re-laying out its cell.
    void expandRow(int row);
    // Shows the row on screen as it is now, its text laid out in this turn however long it is (find places a
    // match in it), its top kept where it is.
    void showRowNow(int row);
    // Opens the tool calls that find matches lie in; rows holding a newly opened key render again. With a
    // kept row, that row stays where it is on screen while they grow.
    void revealToolCalls(const ToolCallKeys &keys, std::optional<int> keptRow = std::nullopt);
    // Where a long text is laid out: on the layout thread while its row waits, or here, in this turn (a change
    // the reader asked for shows at once).
    enum class TextLayout { InBackground, Here };
    // Fills a cell for a row with its expansion state and rendering. False when the rendering is long and
    // still laid out on the layout thread: the cell then keeps what it shows of the row's message (or shows
    // the row without text), and the row is configured again once its text is laid out.
    bool configure(ChatBubbleCell &cell, int row, TextLayout layout = TextLayout::InBackground);
    // Height changes are collected during a turn and applied together on the next, keeping anchorRow still
    // (else the held row, else the last visible row, or the end when the reader was there).
    void noteHeightChanged(int row, std::optional<int> anchorRow = std::nullopt);
    void applyPendingHeights();

    // The cell's callbacks, by the cell (its row is looked up when they fire).
    void toggleExpansion(ChatBubbleCell &cell);
    void toggleToolCall(const QString &key, ChatBubbleCell &cell);
    void toggleAllToolCalls(ChatBubbleCell &cell);

    [[nodiscard]] ChatFind &find() const { return *m_find; }
    [[nodiscard]] ScrollMarksView &scrollMarks() const { return *m_scrollMarks; }
    // Moves on with every installed transcript; find results of an older one are dropped.
    [[nodiscard]] qint64 transcriptRevision() const { return m_transcriptRevision; }
    [[nodiscard]] MessageRenderCache &renderCache() const { return *m_cache; }

    // Called after every installation of rows (load, reload, failure).
    std::function<void()> onTranscriptInstalled;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The rows, or the empty state's text instead.
    void showRows(bool shown);
    void setEmptyText(const QString &text, Qt::TextFormat format);
    void layOutEmptyLabel();
    [[nodiscard]] qreal heightOfRow(int row) override;
    [[nodiscard]] QWidget *makeRowWidget() override;
    void configureRowWidget(QWidget *widget, int row) override;

    void delivered(const TranscriptLoader::Delivery &delivery);
    void apply(TranscriptLoader::Transcript transcript, bool incremental);
    void showLoadedTranscript();
    void restore(const kestrune::RowAnchor &anchor);
    void setUpScrollMarks();
    void updateScrollMarks();
    void widthChanged(qreal width);
    void messageRerendered(const QString &key);
    // The row's text was laid out on the layout thread: a row on screen shows it, another is measured.
    void textLaidOut(const QString &key);
    // What becomes of a row whose long text is not laid out at its width: that starts on the layout thread, and
    // the row is taken up again once it is done; or the row waits until it is asked for again.
    enum class MissingLayout { Start, Wait };
    // Whether the row's rendering can be shown (or measured) without filling and laying out a long text on
    // this thread: it is light, or its document is laid out. Otherwise as missing says.
    [[nodiscard]] bool isLaidOut(int row, const RenderedMessage &rendered, const TextPalette &palette,
                                 TextDocumentCache::Use use, MissingLayout missing = MissingLayout::Start);
    // Measures the row's text when its height is not known and its text is laid out (else as missing says).
    void measure(int row, MissingLayout missing = MissingLayout::Start);
    void scheduleHeightPrefetch();
    void runHeightPrefetch();
    // Tells the render cache, on the next turn, which formulas the reader sees: those it typesets first.
    void scheduleFormulasOnScreen();
    void noteFormulasOnScreen();
    void prefetch(const ChatTranscript::PrefetchItems &items) const;
    [[nodiscard]] int rowOf(const ChatBubbleCell &cell) const;
    void rowStateChanged(ChatBubbleCell &cell, int row);
    [[nodiscard]] qreal tableWidth() const;
    // Runs fn on the next turn of the event loop, in queue order, unless this view is gone.
    void later(std::function<void()> fn);

    std::shared_ptr<MessageRenderCache> m_cache;
    ChatRowHeights m_heights;
    TranscriptLoader *m_loader;
    ChatListView *m_list;
    QLabel *m_emptyLabel;
    MessageTextView *m_measurer; // never shown: measures rows ahead of the reader
    ChatFind *m_find;
    ScrollMarksView *m_scrollMarks;

    TranscriptLoader::Transcript m_transcript;
    std::optional<Shown> m_current;
    qint64 m_transcriptRevision = 0;
    QSet<QString> m_expandedMessages;
    RenderPrefetchWindow m_prefetchWindow;
    PendingHeightChanges m_pendingHeights;
    HeightPrefetchQueue m_heightPrefetch;
    bool m_heightPrefetchScheduled = false;
    bool m_formulasOnScreenScheduled = false;
    std::optional<HeldAnchor> m_heldAnchor;
    // While the chat is resized: whether the reader was at the end before.
    std::optional<bool> m_atEndBeforeResize;
    PendingScroll m_pendingScroll;
    struct PendingReveal {
        SessionKey key;
        QString query;
        std::optional<QString> line;
    };
    std::optional<PendingReveal> m_pendingReveal;
    ObserverToken m_rerendered;
};

} // namespace kestrune
