/*
 * Searches the chat's rows for a query and keeps the bar's label, the highlights and the scroll
 * position in step with the matches. find() drops the old matches, bumps the shared counter and
 * hands a request to runFindScan(), whose results come back through deliverFirst(), an early
 * match, and deliverAll(), the whole list. Both store the matches and a current index, which
 * stepFindMatch() moves. Revealing takes two steps: the row is expanded and scrolled to at once,
 * and a queued placeMatch() positions the match after layout. Matches hold row numbers, so a new
 * transcript throws them away.
 */
#include "app/chat_find.h"

#include "app/chat_bubble_cell.h"
#include "app/chat_find_bar.h"
#include "app/chat_list_view.h"
#include "app/chat_view.h"
#include "app/message_text_view.h"
#include "find/find_query.h"
#include "model/text_helpers.h"
#include "render/message_render_cache.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace kestrune {
namespace {

constexpr int kBarTop = 8;
constexpr int kBarTrailing = 20;
// A match inside the middle 70 % of the visible height stays put; one that has to move lands a third down.
constexpr qreal kComfortMargin = 0.15;
constexpr qreal kFallbackMargin = 20;

} // namespace

ChatFind::ChatFind(ChatView &view)
    : QObject(&view), m_view(view)
{
    m_view.installEventFilter(this);
}

ChatFind::~ChatFind()
{
    m_search->bump(); // a scan for a chat that is gone stops, leaving the find queue to the next one
}

// setLabel() comes through here, so even a find() that stops at a short query creates the bar,
// still hidden. m_bar is a QPointer and reads as null once the view has deleted the bar.
ChatFindBar &ChatFind::findBar()
{
    if (!m_bar) {
        m_bar = new ChatFindBar(&m_view);
        m_bar->hide();
        m_bar->onQueryChanged = [this](const QString &text) { find(text, true, std::nullopt); };
        m_bar->onNext = [this] { stepFindMatch(1); };
        m_bar->onPrevious = [this] { stepFindMatch(-1); };
        m_bar->onClose = [this] { closeFindBar(); };
        placeBar();
    }
    return *m_bar;
}

bool ChatFind::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_view && event->type() == QEvent::Resize)
        placeBar();
    // Escape that nothing in the chat took (the list reading the chat has the keys after a global-search hit
    // opened the bar) closes the bar, as it does in its field.
    if (watched == &m_view && event->type() == QEvent::KeyPress && isFindBarVisible()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            closeFindBar();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ChatFind::placeBar()
{
    if (!m_bar)
        return;
    const QSize size(m_bar->sizeHint().width(), ChatFindBar::kHeight);
    // Right-aligned: in a view 800 wide, a bar 400 wide starts at 800 - 20 - 400 = 380.
    m_bar->setGeometry(m_view.width() - kBarTrailing - size.width(), kBarTop, size.width(), size.height());
    m_bar->raise();
}

bool ChatFind::isFindBarVisible() const
{
    // isHidden() asks whether the bar itself was hidden, so an open bar still counts while the
    // window around it is not on screen.
    return m_bar && !m_bar->isHidden();
}

void ChatFind::showFindBar()
{
    if (!m_view.transcript() || m_view.rowCount() == 0)
        return;
    ChatFindBar &bar = findBar();
    bar.show();
    placeBar();
    bar.searchField()->setFocus(Qt::ShortcutFocusReason);
    bar.searchField()->selectAll();
    // Text left from an earlier use is searched again, because closeFindBar() dropped its matches.
    if (!bar.searchField()->text().isEmpty())
        find(bar.searchField()->text(), true, std::nullopt);
}

void ChatFind::revealQuery(const QString &query, const std::optional<QString> &line)
{
    ChatFindBar &bar = findBar();
    // setText() does not emit textEdited, the signal the bar forwards, so the search runs once,
    // from the find() below.
    bar.searchField()->setText(query);
    bar.show();
    placeBar();
    find(query, true, line, Origin::SearchHit);
}

void ChatFind::setLabel(int index, int count)
{
    findBar().setMatch(index, count);
}

void ChatFind::find(const QString &query, bool reveal, const std::optional<QString> &line, Origin origin)
{
    m_matches.clear();
    m_index = 0;
    // Bumped before the query is checked, so a query too short to search also ends a scan still
    // running.
    m_search->bump();
    const ChatTranscript *transcript = m_view.transcript();
    if (!transcript || !hasTwoCharacters(query)) {
        setLabel(0, 0);
        refreshVisibleFindHighlights();
        return;
    }
    FindScanner::Request request;
    const auto &messages = transcript->messages();
    const auto &keys = transcript->renderKeys();
    // The shorter list sets the count, so neither is read past its end.
    const size_t count = std::min(messages.size(), keys.size());
    request.rows.reserve(count);
    for (size_t row = 0; row < count; ++row)
        request.rows.push_back({keys[row], messages[row]});
    request.openToolCalls = m_view.renderCache().openToolCalls();
    request.query = query;
    request.revision = m_view.transcriptRevision();
    // The request carries the counter and its value now; a later bump makes the two differ, which
    // marks this search as superseded.
    request.search = m_search;
    request.generation = m_search->value();
    request.line = line;
    request.reveal = reveal;
    request.searchHit = origin == Origin::SearchHit;
    runFindScan(std::move(request), this,
                {[this](FindScanner::FirstMatch first) { deliverFirst(std::move(first)); },
                 [this](FindScanner::AllMatches all) { deliverAll(std::move(all)); }});
}

void ChatFind::deliverFirst(FindScanner::FirstMatch first)
{
    m_view.revealToolCalls(first.foldKeysToOpen);
    m_matches = {first.match};
    m_index = 0;
    // With several candidates the total is still open: -1 makes the bar show "1 of …" with its
    // arrows off until deliverAll() brings the count.
    setLabel(1, first.candidateCount == 1 ? 1 : -1);
    refreshVisibleFindHighlights();
    revealCurrentMatch();
}

void ChatFind::deliverAll(FindScanner::AllMatches all)
{
    // The calls holding later matches open after the first match was shown, often just below it: the
    // shown match keeps its place instead of the last visible row, which the growth would push it past.
    std::optional<int> shownRow;
    if (all.deliveredEarly && !m_matches.empty())
        shownRow = m_matches[size_t(m_index)].row;
    m_view.revealToolCalls(all.foldKeysToOpen, shownRow);
    m_matches = std::move(all.matches);
    // Kept inside the list, since the index is used to read m_matches: 12 with 10 matches becomes
    // 9.
    m_index = m_matches.empty() ? 0 : std::clamp<qsizetype>(all.currentIndex, 0, qsizetype(m_matches.size()) - 1);
    if (m_matches.empty())
        setLabel(0, 0);
    else
        setLabel(int(m_index) + 1, int(m_matches.size()));
    refreshVisibleFindHighlights();
    // After an early delivery the match was already revealed, and a second scroll would pull back
    // a reader who has moved on. A search from resetFind() has reveal off and leaves the position
    // alone.
    if (all.reveal && !all.deliveredEarly && !m_matches.empty())
        revealCurrentMatch();
}

void ChatFind::stepFindMatch(int delta)
{
    if (m_matches.empty())
        return;
    const auto count = qsizetype(m_matches.size());
    // Adding count keeps the remainder from going negative: with 5 matches, -1 from index 0 gives
    // (-1 + 5) % 5 = 4, and +1 from index 4 gives 0.
    m_index = ((m_index + delta) % count + count) % count;
    setLabel(int(m_index) + 1, int(count));
    refreshVisibleFindHighlights(); // the mark moves on at once
    revealCurrentMatch();
}

void ChatFind::closeFindBar()
{
    if (m_bar)
        m_bar->hide();
    m_search->bump();
    m_matches.clear();
    // Clearing the visible rows is enough: a cell configured later finds m_matches empty and is
    // cleared by applyFindHighlights().
    if (const auto rows = m_view.visibleRows()) {
        for (int row = rows->first; row <= rows->second; ++row) {
            if (MessageTextView *view = m_view.textViewForRow(row))
                view->clearFindHighlights();
        }
    }
    m_view.list().setFocus(Qt::OtherFocusReason);
}

void ChatFind::resetFind()
{
    m_matches.clear();
    m_index = 0;
    m_search->bump();
    // Also guards m_bar below, which is null until the bar is first used.
    if (!isFindBarVisible())
        return;
    find(m_bar->searchField()->text(), false, std::nullopt);
}

void ChatFind::applyFindHighlights(ChatBubbleCell &cell, int row)
{
    // Needs m_matches sorted by row. For matches in rows 2, 5, 5, 9 and row 5, the loop starts at
    // index 1 and takes indices 1 and 2.
    const auto first = std::lower_bound(m_matches.begin(), m_matches.end(), row,
                                        [](const FindMatch &match, int value) { return match.row < value; });
    std::vector<MessageTextView::Range> ranges;
    std::vector<MessageTextView::TableCellHighlight> tableHits;
    std::optional<MessageTextView::Range> current;
    for (auto match = first; match != m_matches.end() && match->row == row; ++match) {
        if (match->cell && match->rangeInCell) {
            tableHits.push_back({match->range.location, *match->cell,
                                 {match->rangeInCell->location, match->rangeInCell->length}});
            continue;
        }
        ranges.push_back({match->range.location, match->range.length});
        // A match in a table cell has no mark of its own: the table scrolls to it.
        if (match - m_matches.begin() == m_index)
            current = ranges.back();
    }
    MessageTextView &view = cell.messageView();
    if (ranges.empty() && tableHits.empty())
        view.clearFindHighlights();
    else
        view.setFindHighlights(std::move(ranges), tableHits, current);
}

void ChatFind::refreshVisibleFindHighlights()
{
    const auto rows = m_view.visibleRows();
    if (!rows)
        return;
    for (int row = rows->first; row <= rows->second; ++row) {
        if (ChatBubbleCell *cell = m_view.cellForRow(row))
            applyFindHighlights(*cell, row);
    }
}

void ChatFind::revealCurrentMatch()
{
    if (m_index < 0 || m_index >= qsizetype(m_matches.size()))
        return;
    // A copy, because m_matches may hold another search's result when the queued call runs.
    const FindMatch match = m_matches[size_t(m_index)];
    if (match.row >= m_view.rowCount())
        return;
    const qint64 revision = m_view.transcriptRevision();
    const auto &message = m_view.transcript()->messages()[size_t(match.row)];
    // A folded row may hide the part that holds the match, so it is expanded before anything is
    // measured.
    if (!m_view.expandedMessages().contains(message.id))
        m_view.expandRow(match.row);
    scrollRowToVisible(match.row);
    // After the height changes of this turn are laid out.
    QMetaObject::invokeMethod(
        this,
        [this, match, revision] {
            // The row number holds only for the transcript it was found in; after another was
            // installed the match is dropped. Qt also discards the call if this object is gone.
            if (m_view.transcriptRevision() == revision)
                placeMatch(match);
        },
        Qt::QueuedConnection);
}

void ChatFind::placeMatch(const FindMatch &match)
{
    refreshVisibleFindHighlights();
    m_view.list().layoutRows();
    m_view.showRowNow(match.row); // the match is placed in the text as it is now
    ChatBubbleCell *cell = m_view.cellForRow(match.row);
    if (!cell)
        return;
    MessageTextView &view = cell->messageView();
    // A match in a table cell is looked up by its cell first, and by its place in the text when
    // the cell gives no rectangle.
    const auto matchRect = [&](FindText::Range range) -> std::optional<QRectF> {
        if (match.cell) {
            if (auto rect = view.rectForTableCell(*match.cell, match.range.location))
                return rect;
        }
        return view.rectForCharacterRange({range.location, range.length});
    };
    if (const auto rect = matchRect(match.range)) {
        scrollTableToShow(*rect, view);
        return;
    }
    // Not laid out yet: show at least the match's first character, with some room around it.
    m_view.list().layoutRows();
    if (const auto rect = matchRect({match.range.location, match.cell ? 1 : match.range.length})) {
        // Viewport coordinates become table coordinates by adding the scroll origin: y 120 at
        // origin 900 is 1020.
        const QPointF topLeft = view.mapTo(m_view.list().viewport(), rect->topLeft());
        QRectF inTable(topLeft + QPointF(0, m_view.list().scrollOrigin()), rect->size());
        ensureVisible(inTable.adjusted(0, -kFallbackMargin, 0, kFallbackMargin));
    }
}

void ChatFind::scrollTableToShow(const QRectF &rect, MessageTextView &view)
{
    ChatListView &list = m_view.list();
    const QPointF topLeft = view.mapTo(list.viewport(), rect.topLeft());
    const QRectF inTable(topLeft + QPointF(0, list.scrollOrigin()), rect.size());
    const QRectF visible = list.visibleRect();
    const qreal height = visible.height();
    // With 600 visible from 1000, the band runs from 1090 to 1510. A match at 1550 lies below it,
    // so the origin becomes 1550 - 200 = 1350 and the match lands 200 below the top, unless the
    // end of the chat stops the scroll earlier.
    const QRectF comfortable = visible.adjusted(0, kComfortMargin * height, 0, -kComfortMargin * height);
    if (comfortable.top() <= inTable.top() && inTable.bottom() <= comfortable.bottom())
        return;
    list.scrollToOrigin(inTable.top() - height / 3);
}

void ChatFind::scrollRowToVisible(int row)
{
    ensureVisible(m_view.list().rectOfRow(row));
}

void ChatFind::ensureVisible(const QRectF &tableRect)
{
    ChatListView &list = m_view.list();
    const QRectF visible = list.visibleRect();
    // Scrolls no further than needed. With 600 visible from 0, a rectangle from 700 to 900 moves
    // the origin to 300, showing its bottom edge; one from 700 to 1500 is too tall to fit, and
    // min(700, 900) shows its top instead.
    if (tableRect.top() < visible.top())
        list.scrollToOrigin(tableRect.top());
    else if (tableRect.bottom() > visible.bottom())
        list.scrollToOrigin(std::min(tableRect.top(), tableRect.bottom() - visible.height()));
}

} // namespace kestrune
