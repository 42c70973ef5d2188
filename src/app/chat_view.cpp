#include "app/chat_view.h"

#include "app/chat_bubble_cell.h"
#include "app/chat_find.h"
#include "app/message_text_view.h"
#include "app/scroll_marks_view.h"
#include "app/symbols.h"
#include "app/theme.h"
#include "chat/chat_export.h"
#include "chat/tool_header_metrics.h"
#include "model/tool_grouping.h"
#include "render/message_copy_text.h"
#include "render/message_render_cache.h"
#include "store/home_directory.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune {
namespace {

constexpr qreal kRowSpacing = 8;
constexpr qreal kTopInset = 30;
constexpr qreal kBottomInset = 30;
constexpr qreal kEmptyLabelMargin = 40;
constexpr double kHeldAnchorSeconds = 2;

// The chat list seen as rows in content coordinates, for capturing and restoring anchors.
class ListGeometry final : public RowGeometry {
public:
    explicit ListGeometry(const ChatListView &list) : m_list(list) {}
    int rowCount() const override { return m_list.rowCount(); }
    int rowAt(double y) const override { return m_list.rowAt(y); }
    double rowTop(int row) const override { return m_list.rectOfRow(row).top(); }
    double rowHeight(int row) const override { return m_list.rectOfRow(row).height(); }

private:
    const ChatListView &m_list;
};

bool sameSession(const ChatTranscript *a, const ChatTranscript *b)
{
    if (!a || !b)
        return !a && !b;
    return a->session().key() == b->session().key();
}

// Symbols inside header texts are drawn from the bundled icon set.
void installSymbolPainter()
{
    static const bool installed = [] {
        SymbolAttachment::setPainter([](QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color) {
            const int size = int(std::ceil(std::max(rect.width(), rect.height())));
            const QPixmap pixmap = Symbols::pixmap(symbol, color, size, painter.device()->devicePixelRatioF());
            if (!pixmap.isNull())
                painter.drawPixmap(rect.topLeft(), pixmap);
        });
        return true;
    }();
    (void)installed;
}

} // namespace

ChatView::Dependencies ChatView::Dependencies::standard()
{
    return {MessageRenderCache::shared(), TranscriptLoader::Work::standard()};
}

ChatView::ChatView(QWidget *parent, Dependencies dependencies)
    : ChatPane(parent), m_cache(dependencies.cache), m_heights(dependencies.cache),
      m_loader(new TranscriptLoader(this, std::move(dependencies.work))), m_list(new ChatListView(this)),
      m_emptyLabel(new QLabel(this)), m_measurer(new MessageTextView(this)), m_find(new ChatFind(*this)),
      m_scrollMarks(new ScrollMarksView(this))
{
    installSymbolPainter();
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_measurer->hide();
    m_measurer->setMeasuringOnly(true);

    // The empty state: centred, at most four lines, never wider than the pane less 40 pt.
    QFont emptyFont = QApplication::font();
    emptyFont.setPixelSize(15);
    m_emptyLabel->setFont(emptyFont);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    setEmptyText(QStringLiteral("<div style=\"font-size:15px\">%1</div>"
                                "<div style=\"font-size:12px; margin-top:8px\">%2</div>")
                     .arg(QString::fromUtf8(ChatExport::kNoSessionTitle).trimmed().toHtmlEscaped(),
                          QString::fromUtf8(ChatExport::kNoSessionHint).toHtmlEscaped()),
                 Qt::RichText);
    Theme::setLabelColor(*m_emptyLabel, Theme::color(ColorRole::TertiaryLabel, palette()));

    m_list->setRowSpacing(kRowSpacing);
    m_list->setContentInsets({0, kTopInset, 0, kBottomInset});
    m_list->onWidthChanged = [this](qreal width) { widthChanged(width); };
    m_list->onScrolled = [this] { scheduleFormulasOnScreen(); };
    m_list->setSource(this);
    showRows(false);
    setUpScrollMarks();

    connect(m_loader, &TranscriptLoader::delivered, this, [this](const TranscriptLoader::Delivery &delivery) {
        delivered(delivery);
    });
    m_rerendered = NotificationCenter::shared().addObserver(
        Notifications::messageRerendered, [view = QPointer<ChatView>(this)](const Notification &notification) {
            if (view && notification.object.typeId() == QMetaType::QString)
                view->messageRerendered(notification.object.toString());
        });
    connect(&Theme::shared(), &Theme::changed, this, [this] {
        Theme::setLabelColor(*m_emptyLabel, Theme::color(ColorRole::TertiaryLabel, palette()));
        // Cells take their colours when configured.
        if (m_transcript)
            m_list->reloadData();
    });
}

ChatView::~ChatView() = default;

// MARK: the pane's contract

void ChatView::show(const Agent::Session &session, const Agent::Project &project)
{
    m_current = Shown{session, project};
    NotificationCenter::shared().post(Notifications::chatSessionShown, QVariant::fromValue<QObject *>(this));
    setEmptyText(QString::fromUtf8(ChatExport::kNoMessages), Qt::PlainText);
    m_loader->show(session, project);
}

std::optional<ChatPane::Shown> ChatView::current() const
{
    return m_current;
}

std::shared_ptr<const std::vector<ChatMessage>> ChatView::shownMessages() const
{
    if (!m_transcript || !m_current || m_transcript->session().key() != m_current->first.key())
        return nullptr;
    // Held with the transcript: they live as long as it does, whatever the view installs meanwhile.
    return {m_transcript, &m_transcript->messages()};
}

QString ChatView::exportMarkdown() const
{
    std::optional<Agent::Session> shown;
    if (m_current)
        shown = m_current->first;
    return ChatExport::markdown(m_transcript.get(), shown, HomeDirectory::path()).value_or(QString());
}

std::optional<ChatPane::RowAnchor> ChatView::captureAnchor() const
{
    const auto anchor = RowAnchors::capture(ListGeometry(*m_list), m_list->scrollOrigin(), m_list->contentInsets().top());
    if (!anchor)
        return std::nullopt;
    return ChatPane::RowAnchor{anchor->row, anchor->fraction};
}

void ChatView::setPendingAnchor(const SessionKey &key, ChatPane::RowAnchor anchor)
{
    m_pendingScroll.setAnchor(key, kestrune::RowAnchor{anchor.row, anchor.fraction});
}

void ChatView::setPendingRowMatch(const SessionKey &key, MessageTest test)
{
    m_pendingScroll.setRowMatch(key, std::move(test));
}

void ChatView::reveal(const QString &query, const std::optional<QString> &line, const Agent::Session &session)
{
    if (!m_loader->isBusy() && m_transcript && m_transcript->session().key() == session.key()) {
        m_pendingReveal.reset();
        m_find->revealQuery(query, line);
        return;
    }
    // The load that follows applies it when it installs that session.
    m_pendingReveal = PendingReveal{session.key(), query, line};
}

void ChatView::typographyDidChange()
{
    m_cache->resetForTypography();
    if (!m_transcript || m_transcript->isEmpty())
        return;
    const bool atEnd = isAtEnd();
    m_list->reloadData();
    if (atEnd) {
        jumpToEnd();
        later([this] { jumpToEnd(); });
    }
}

void ChatView::showFindBar()
{
    m_find->showFindBar();
}

bool ChatView::isFindBarVisible() const
{
    return m_find->isFindBarVisible();
}

void ChatView::stepFindMatch(int step)
{
    m_find->stepFindMatch(step);
}

void ChatView::jumpToStart()
{
    if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget()); field && isAncestorOf(field)) {
        field->home(false);
        return;
    }
    if (rowCount() > 0)
        m_list->scrollToOrigin(-m_list->contentInsets().top());
}

void ChatView::jumpToEnd()
{
    if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget()); field && isAncestorOf(field)) {
        field->end(false);
        return;
    }
    if (rowCount() > 0)
        scrollToEnd();
}

// MARK: rows

int ChatView::rowCount() const
{
    return m_transcript ? m_transcript->rowCount() : 0;
}

ChatBubbleCell *ChatView::cellForRow(int row) const
{
    return static_cast<ChatBubbleCell *>(m_list->widgetForRow(row));
}

MessageTextView *ChatView::textViewForRow(int row) const
{
    auto *cell = cellForRow(row);
    return cell ? &cell->messageView() : nullptr;
}

qreal ChatView::tableWidth() const
{
    return m_list->tableWidth();
}

qreal ChatView::heightOfRow(int row)
{
    return m_heights.heightOfRow(*m_transcript, row, tableWidth(), m_expandedMessages);
}

QWidget *ChatView::makeRowWidget()
{
    auto *cell = new ChatBubbleCell(m_cache);
    const QPointer<ChatBubbleCell> weakCell(cell);
    cell->onToggleExpand = [this, weakCell] {
        if (weakCell)
            toggleExpansion(*weakCell);
    };
    cell->onToggleCall = [this, weakCell](const QString &key) {
        if (weakCell)
            toggleToolCall(key, *weakCell);
    };
    cell->onToggleAllCalls = [this, weakCell] {
        if (weakCell)
            toggleAllToolCalls(*weakCell);
    };
    return cell;
}

void ChatView::configureRowWidget(QWidget *widget, int row)
{
    prefetch(m_prefetchWindow.extend(*m_transcript, row));
    configure(*static_cast<ChatBubbleCell *>(widget), row);
    scheduleFormulasOnScreen();
    if (std::abs(heightOfRow(row) - m_list->heightOfRow(row)) > ChatRowLayout::kHeightTolerance)
        noteHeightChanged(row);
}

bool ChatView::configure(ChatBubbleCell &cell, int row, TextLayout layout)
{
    const auto &message = m_transcript->messages()[std::size_t(row)];
    const bool expanded = m_expandedMessages.contains(message.id);
    // Notification, thinking and notice rows show only their header until expanded: no rendering needed.
    const bool needsRendering = expanded || ChatRowLayout::kind(message) != ChatRowLayout::Kind::Tool;
    auto rendered = needsRendering ? m_heights.rendered(*m_transcript, row, tableWidth()) : nullptr;
    if (rendered && tableWidth() > 0 && layout == TextLayout::InBackground
        && !isLaidOut(row, *rendered, TextPalette::forPalette(cell.palette()), TextDocumentCache::Use::Show)) {
        // Until then a row keeps the rendering it shows of this message (formulas typeset or code coloured
        // later change little), and a row new on screen stays empty.
        if (cell.messageId() == message.id)
            return false;
        cell.configure(message, nullptr, expanded, tableWidth());
        return false;
    }
    cell.configure(message, rendered, expanded, tableWidth());
    if (rendered)
        m_heights.storeMeasuredHeight(*m_transcript, row, *rendered, tableWidth());
    if (!m_find->matches().empty())
        m_find->applyFindHighlights(cell, row);
    return true;
}

void ChatView::prefetch(const ChatTranscript::PrefetchItems &items) const
{
    if (!items.empty())
        m_cache->prefetch(items, m_transcript->project().path);
}

// MARK: loading and installing

void ChatView::delivered(const TranscriptLoader::Delivery &delivery)
{
    using Kind = TranscriptLoader::Delivery::Kind;
    switch (delivery.kind) {
    case Kind::Loaded:
        apply(delivery.transcript, false);
        emit sessionLoaded();
        break;
    case Kind::Failed:
        apply(nullptr, false);
        setEmptyText(QString::fromUtf8(ChatExport::kLoadFailedPrefix) + delivery.error, Qt::PlainText);
        emit sessionLoaded();
        break;
    case Kind::Refreshed:
        apply(delivery.transcript, true);
        break;
    case Kind::SameRows:
        // Only the cursor moved on: the table, find state and marks stay as they are.
        m_transcript = delivery.transcript;
        break;
    }
}

void ChatView::apply(TranscriptLoader::Transcript transcript, bool incremental)
{
    const qreal visibleBottom = m_list->visibleRect().bottom();
    const qreal tableHeight = m_list->tableHeight();
    const bool same = sameSession(transcript.get(), m_transcript.get());
    const auto previous = std::exchange(m_transcript, std::move(transcript));
    ++m_transcriptRevision;
    m_heightPrefetch.clear();
    if (!(incremental && same))
        m_expandedMessages.clear();
    prefetch(m_prefetchWindow.reset(m_transcript.get()));

    if (incremental) {
        const bool hasRows = rowCount() > 0;
        showRows(hasRows);
        if (previous && m_transcript && same) {
            // Rows before the first changed key keep their cells, heights and place on screen.
            const auto &oldKeys = previous->renderKeys();
            const auto &newKeys = m_transcript->renderKeys();
            const auto prefix = std::mismatch(oldKeys.begin(), oldKeys.end(), newKeys.begin(), newKeys.end());
            const int common = int(prefix.first - oldKeys.begin());
            m_list->replaceRows(common, int(oldKeys.size()) - common, int(newKeys.size()) - common);
        } else {
            m_list->reloadData();
        }
        if (visibleBottom >= tableHeight - ChatRowLayout::kAtEndSlack && hasRows)
            scrollToEnd();
    } else {
        m_heldAnchor.reset();
        showLoadedTranscript();
        if (const auto anchor = m_pendingScroll.take(m_transcript.get()))
            scroll(anchor->row, anchor->fraction);
    }
    m_find->resetFind();
    updateScrollMarks();
    if (!incremental) {
        const auto reveal = std::exchange(m_pendingReveal, std::nullopt);
        if (reveal && m_transcript && m_transcript->session().key() == reveal->key)
            m_find->revealQuery(reveal->query, reveal->line);
    }
    if (onTranscriptInstalled)
        onTranscriptInstalled();
}

void ChatView::showLoadedTranscript()
{
    const bool hasRows = rowCount() > 0;
    showRows(hasRows);
    // Laid out at the end at once: laid out where the list stood first, the rows there (often the top, and a long
    // first message in it) were rendered and their texts laid out to be shown, though they never were.
    m_list->reloadData(ChatListView::Place::End);
    if (hasRows) {
        // Cells measured in this turn change heights; the end is where the reader wants to be.
        later([this] {
            if (rowCount() > 0)
                scrollToEnd();
        });
    }
}

// MARK: scrolling

bool ChatView::isAtEnd() const
{
    return m_list->visibleRect().bottom() >= m_list->tableHeight() - ChatRowLayout::kAtEndSlack;
}

void ChatView::scrollToEnd()
{
    m_list->scrollToEnd();
}

void ChatView::restore(const kestrune::RowAnchor &anchor)
{
    const qreal top = m_list->contentInsets().top();
    const qreal lowest = m_list->constrainedOrigin(-1e12);
    const qreal highest = m_list->constrainedOrigin(1e12);
    if (const auto origin = RowAnchors::restoredOffset(ListGeometry(*m_list), anchor, top, lowest, highest))
        m_list->scrollToOrigin(*origin);
}

void ChatView::scroll(int row, double fraction)
{
    const kestrune::RowAnchor anchor{row, fraction};
    restore(anchor);
    m_heldAnchor = HeldAnchor{row, Date(Date::now().secondsSince1970() + kHeldAnchorSeconds)};
    // Once more after the rows above were measured in this turn.
    later([this, anchor] { restore(anchor); });
}

void ChatView::setUpScrollMarks()
{
    ScrollMarksView::Table table{
        [this] { return rowCount(); },
        [this](int row) { return m_list->rectOfRow(row).top(); },
        [this] { return m_list->tableHeight(); },
        [this] { return qreal(m_list->viewport()->height()); },
        [this] { return m_list->contentInsets(); },
    };
    m_scrollMarks->setTable(std::move(table), m_list->verticalScrollBar());
    m_scrollMarks->onJump = [this](int row) { scroll(row, 0); };
    // Rows added, measured or laid out for a new width move the ticks.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, m_scrollMarks, [this] { m_scrollMarks->refresh(); });
    m_scrollMarks->hide();
}

void ChatView::updateScrollMarks()
{
    const bool hasRows = m_transcript && rowCount() > 0;
    m_scrollMarks->setMarks(hasRows ? ScrollMarks::marks(m_transcript->messages()) : std::vector<ScrollMark>{});
    m_scrollMarks->setVisible(hasRows);
    m_scrollMarks->raise();
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    ChatPane::resizeEvent(event);
    // Asked while the list still has its old size: made shorter, it ends above the end it showed, and a width
    // change hears of the new size only with that.
    m_atEndBeforeResize = rowCount() > 0 && isAtEnd();
    m_list->setGeometry(rect());
    if (std::exchange(m_atEndBeforeResize, std::nullopt).value_or(false))
        scrollToEnd();
    m_scrollMarks->setGeometry(width() - ScrollMarksView::kWidth, 0, ScrollMarksView::kWidth, height());
    m_scrollMarks->raise();
    layOutEmptyLabel();
}

void ChatView::showRows(bool shown)
{
    // The keyboard given to the chat reads its list. While the list is not on screen the chat holds the keys
    // itself: a window taking them back gives them to its focus widget only when that is on screen, else to the
    // next control (the sidebar), and the chat that a search hit opened, still loading, would lose them.
    if (shown) {
        m_list->show();
        if (focusProxy() != m_list)
            setFocusProxy(m_list); // moves the keys the chat holds to the list
    } else {
        if (focusProxy()) {
            const QWidget *focused = window()->focusWidget();
            const bool listHasKeys = focused && (focused == m_list || m_list->isAncestorOf(focused));
            setFocusProxy(nullptr);
            if (listHasKeys)
                setFocus(Qt::OtherFocusReason);
        }
        m_list->hide();
    }
    m_emptyLabel->setVisible(!shown);
}

void ChatView::setEmptyText(const QString &text, Qt::TextFormat format)
{
    m_emptyLabel->setTextFormat(format);
    m_emptyLabel->setText(text);
    // Its height follows its text: an error of three lines needs room for three.
    layOutEmptyLabel();
}

void ChatView::layOutEmptyLabel()
{
    const int width = std::max(0, this->width() - int(kEmptyLabelMargin));
    const int height = m_emptyLabel->heightForWidth(width);
    m_emptyLabel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ChatView::widthChanged(qreal width)
{
    for (int row = 0; row < rowCount(); ++row) {
        auto *cell = cellForRow(row);
        if (cell && std::abs(cell->availableWidth() - width) > ChatRowLayout::kHeightTolerance) {
            cell->setAvailableWidth(width);
            cell->relayout();
        }
    }
    if (rowCount() == 0)
        return;
    const bool atEnd = m_atEndBeforeResize.value_or(isAtEnd());
    const auto anchor = atEnd ? std::nullopt : captureAnchor();
    m_list->noteAllHeightsChanged();
    if (atEnd || !anchor)
        scrollToEnd();
    else
        restore(kestrune::RowAnchor{anchor->row, anchor->fraction});
    scheduleFormulasOnScreen();
}

// MARK: heights

void ChatView::noteHeightChanged(int row, std::optional<int> anchorRow)
{
    if (m_pendingHeights.note(row, anchorRow))
        later([this] { applyPendingHeights(); });
}

void ChatView::applyPendingHeights()
{
    std::optional<int> held;
    if (m_heldAnchor && Date::now().secondsSince1970() < m_heldAnchor->until.secondsSince1970())
        held = m_heldAnchor->row;
    auto batch = m_pendingHeights.take(rowCount(), held);
    if (batch.rows.empty())
        return;
    const bool pinned = !batch.anchorRow && isAtEnd();
    std::optional<int> anchor = batch.anchorRow;
    if (!anchor && !pinned) {
        if (const auto visible = m_list->visibleRows())
            anchor = std::min(visible->second, rowCount() - 1);
    }
    m_list->noteHeightsChanged(batch.rows, anchor);
    if (pinned)
        scrollToEnd();
}

void ChatView::measure(int row, MissingLayout missing)
{
    const qreal width = tableWidth();
    if (width <= 0 || !m_transcript)
        return;
    const auto rendered = m_heights.rendered(*m_transcript, row, width);
    if (!rendered)
        return;
    const auto &message = m_transcript->messages()[std::size_t(row)];
    const qreal textWidth = ChatRowHeights::rowTextWidth(message, *rendered, width);
    const bool collapsed = ChatRowHeights::isCollapsed(message, m_expandedMessages);
    if (!rendered->cachedHeight(textWidth, collapsed)) {
        if (!isLaidOut(row, *rendered, m_measurer->textPalette(), TextDocumentCache::Use::Measure, missing))
            return;
        m_measurer->clearHoveredLink();
        m_measurer->setText(rendered->attributed());
        ChatBubbleCell::measureText(*m_measurer, *rendered, textWidth, collapsed);
    }
    m_heights.storeMeasuredHeight(*m_transcript, row, *rendered, width);
}

void ChatView::showRowNow(int row)
{
    auto *cell = cellForRow(row);
    if (!cell)
        return;
    if (!cell->rendered() || cell->rendered() != m_cache->cached(m_transcript->renderKeys()[std::size_t(row)])) {
        rowStateChanged(*cell, row);
        return;
    }
    // Its text laid out on the layout thread, the row shows it already, but its height may wait for the next
    // turn, which would keep the last visible row still as this one grows, and the match placed now would move.
    noteHeightChanged(row, row);
    applyPendingHeights();
}

bool ChatView::isLaidOut(int row, const RenderedMessage &rendered, const TextPalette &palette, TextDocumentCache::Use use,
                         MissingLayout missing)
{
    const AttributedText &text = rendered.attributed();
    const auto &message = m_transcript->messages()[std::size_t(row)];
    const qreal textWidth = ChatRowHeights::rowTextWidth(message, rendered, tableWidth());
    auto &documents = TextDocumentCache::shared();
    if (TextDocumentCache::isLight(text) || documents.contains(text, palette, textWidth))
        return true;
    if (missing == MissingLayout::Wait)
        return false;
    // A newer rendering of the row supersedes an older one still being laid out.
    const QString &key = m_transcript->renderKeys()[std::size_t(row)];
    documents.prepare(text, palette, textWidth, use, key, [view = QPointer<ChatView>(this), key] {
        if (view)
            view->textLaidOut(key);
    });
    return false;
}

void ChatView::textLaidOut(const QString &key)
{
    const auto row = m_transcript ? m_transcript->row(key) : std::nullopt;
    if (!row)
        return;
    const auto visible = m_list->visibleRows();
    if (visible && *row >= visible->first && *row <= visible->second) {
        messageRerendered(key); // shown as if its rendering had just arrived
        return;
    }
    // Measured now, with the document that arrived, and only with it: one made for a width the chat no longer has
    // (the window was resized meanwhile) is no use, and the text is not laid out once more for a row nobody sees.
    // Such a row is measured when it is asked for again, on screen or with a newer rendering, as the rows
    // measured at the old width are.
    measure(*row, MissingLayout::Wait);
    noteHeightChanged(*row);
}

void ChatView::messageRerendered(const QString &key)
{
    if (!m_transcript)
        return;
    const auto row = m_transcript->row(key);
    if (!row)
        return;
    const auto visible = m_list->visibleRows();
    if (visible && *row >= visible->first && *row <= visible->second) {
        // A row that keeps showing its older rendering keeps its height too, until the new one is laid out.
        if (auto *cell = cellForRow(*row); cell && !configure(*cell, *row))
            return;
        scheduleFormulasOnScreen();
        if (std::abs(heightOfRow(*row) - m_list->heightOfRow(*row)) > ChatRowLayout::kHeightTolerance)
            noteHeightChanged(*row);
        return;
    }
    if (m_heightPrefetch.offer(*row, visible ? visible->first : 0))
        scheduleHeightPrefetch();
}

void ChatView::scheduleHeightPrefetch()
{
    if (m_heightPrefetchScheduled || m_heightPrefetch.isEmpty())
        return;
    m_heightPrefetchScheduled = true;
    later([this] { runHeightPrefetch(); });
}

void ChatView::runHeightPrefetch()
{
    m_heightPrefetchScheduled = false;
    const auto rows = m_heightPrefetch.run(rowCount(), [this](int row) { measure(row); });
    for (const int row : rows)
        noteHeightChanged(row);
    scheduleHeightPrefetch();
}

void ChatView::scheduleFormulasOnScreen()
{
    if (m_formulasOnScreenScheduled)
        return;
    m_formulasOnScreenScheduled = true;
    later([this] {
        m_formulasOnScreenScheduled = false;
        noteFormulasOnScreen();
    });
}

void ChatView::noteFormulasOnScreen()
{
    std::vector<FormulaQueue::OnScreen> rows;
    const auto visible = m_list->visibleRows();
    const QRectF area = m_list->visibleRect();
    for (int row = visible ? visible->first : 0; m_transcript && visible && row <= visible->second; ++row) {
        const QString &key = m_transcript->renderKeys()[std::size_t(row)];
        const auto rendering = m_cache->isAwaitingFormulas(key) ? m_cache->cached(key) : nullptr;
        if (!rendering)
            continue;
        AttributedText inView;
        MessageTextView *text = textViewForRow(row);
        const qreal top = text ? text->mapFrom(m_list->viewport(), QPoint(0, 0)).y() : 0;
        if (const auto range = text ? text->laidOutRange(top, top + area.height()) : std::nullopt) {
            inView = text->text().mid(range->start, range->length);
        } else {
            // Its text is still being laid out: as far into the text as the screen is down the row.
            const QRectF rect = m_list->rectOfRow(row);
            const qsizetype length = rendering->attributed().length();
            const auto at = [&](qreal y) {
                const qreal fraction = std::clamp((y - rect.top()) / std::max<qreal>(rect.height(), 1), 0.0, 1.0);
                return qsizetype(fraction * qreal(length));
            };
            inView = rendering->attributed().mid(at(area.top()), at(area.bottom()) - at(area.top()));
        }
        // Formulas, typeset or not, as their source: where the reader is among them.
        if (!inView.isEmpty())
            rows.push_back({key, MessageCopyText::plainText(inView)});
    }
    m_cache->setFormulasOnScreen(std::move(rows));
}

// MARK: expansion and tool calls

int ChatView::rowOf(const ChatBubbleCell &cell) const
{
    const int row = m_list->rowForWidget(&cell);
    return row >= 0 && row < rowCount() ? row : -1;
}

void ChatView::rowStateChanged(ChatBubbleCell &cell, int row)
{
    configure(cell, row, TextLayout::Here);
    // In this turn, so the change never shows a frame of the wrong height; the row's top stays put.
    noteHeightChanged(row, row);
    applyPendingHeights();
}

void ChatView::toggleExpansion(ChatBubbleCell &cell)
{
    const int row = rowOf(cell);
    if (row < 0)
        return;
    const auto &id = m_transcript->messages()[std::size_t(row)].id;
    if (!m_expandedMessages.remove(id))
        m_expandedMessages.insert(id);
    rowStateChanged(cell, row);
}

void ChatView::expandRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    m_expandedMessages.insert(m_transcript->messages()[std::size_t(row)].id);
    if (auto *cell = cellForRow(row))
        configure(*cell, row, TextLayout::Here);
    noteHeightChanged(row, row);
}

void ChatView::toggleToolCall(const QString &key, ChatBubbleCell &cell)
{
    const int row = rowOf(cell);
    if (row < 0)
        return;
    if (m_cache->openToolCalls().contains(key))
        m_cache->closeToolCalls({key});
    else
        m_cache->openToolCalls(ToolCallKeys{key});
    m_cache->forget(m_transcript->renderKeys()[std::size_t(row)]);
    rowStateChanged(cell, row);
}

void ChatView::toggleAllToolCalls(ChatBubbleCell &cell)
{
    const int row = rowOf(cell);
    if (row < 0)
        return;
    const auto keys = ToolGroupRenderer::toggleKeys(m_transcript->messages()[std::size_t(row)]);
    const auto &open = m_cache->openToolCalls();
    const bool allOpen = std::all_of(keys.begin(), keys.end(), [&](const QString &key) { return open.contains(key); });
    if (allOpen)
        m_cache->closeToolCalls(keys);
    else
        m_cache->openToolCalls(keys);
    m_cache->forget(m_transcript->renderKeys()[std::size_t(row)]);
    rowStateChanged(cell, row);
}

namespace {

// Whether opening these keys changes how the row shows.
bool holdsOpened(const ChatMessage &message, const ToolCallKeys &opened)
{
    if (message.role != MessageRole::Tool)
        return opened.contains(ToolGroupRenderer::textKey(message));
    if (!isToolActivity(message) || message.content().kind() != MessageContent::Kind::Blocks)
        return false;
    const auto &blocks = message.content().blockList();
    return std::any_of(blocks.begin(), blocks.end(), [&](const ContentBlock &block) {
        if (block.isToolResult() && block.toolUseId && opened.contains(ToolGroupRenderer::outputKey(block)))
            return true;
        return (block.isToolCall() || block.isToolResult()) && opened.contains(ToolGroupRenderer::toggleKey(block));
    });
}

} // namespace

void ChatView::revealToolCalls(const ToolCallKeys &keys, std::optional<int> keptRow)
{
    const auto opened = m_cache->openToolCalls(keys);
    if (opened.isEmpty() || !m_transcript)
        return;
    for (int row = 0; row < rowCount(); ++row) {
        const auto &message = m_transcript->messages()[std::size_t(row)];
        if (!holdsOpened(message, opened))
            continue;
        m_cache->forget(m_transcript->renderKeys()[std::size_t(row)]);
        if (auto *cell = cellForRow(row))
            configure(*cell, row, TextLayout::Here);
        noteHeightChanged(row, keptRow);
    }
}

void ChatView::later(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

} // namespace kestrune
