#pragma once

#include "find/find_scan.h"
#include "model/atomic_counter.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

class ChatBubbleCell;
class ChatFindBar;
class ChatView;
class MessageTextView;

// In-chat find for one chat view: shows and closes the find bar, starts a scan of the transcript for what is
// typed, takes its results (dropping those of a superseded search), counts and highlights the matches in the
// visible rows (table cells too), opens the folded tool calls that hold one, and steps through them with
// wrap-around, revealing the current one: its message expanded, the row scrolled into view at once and the
// match placed comfortably one turn later, after layout. The current match is marked among the highlights of
// its row, so a cell that is filled again, laid out again or shown for the first time marks it too. The chat
// view owns it (as its Qt child) and calls resetFind() on every transcript it installs and
// applyFindHighlights() on every cell it configures.
// Thread: main only.
class ChatFind final : public QObject {
public:
    explicit ChatFind(ChatView &view);
    ~ChatFind() override;

    void showFindBar();
    [[nodiscard]] bool isFindBarVisible() const;
    // Who asked for a search: the user in the chat, or a global-search hit, whose own match is shown even when it
    // lies past the capped output of a long tool result or the cut of a long message.
    enum class Origin { Chat, SearchHit };

    // A global-search hit: the query into the field, the bar shown, the line picking the row revealed first.
    void revealQuery(const QString &query, const std::optional<QString> &line);
    void find(const QString &query, bool reveal, const std::optional<QString> &line, Origin origin = Origin::Chat);
    void stepFindMatch(int delta);
    void closeFindBar();
    // A transcript was installed: the matches go; an open bar searches the new rows again without scrolling.
    void resetFind();
    // A configured cell starts without highlights; this gives it those of its row, the current match marked.
    void applyFindHighlights(ChatBubbleCell &cell, int row);
    void refreshVisibleFindHighlights();

    [[nodiscard]] const std::vector<FindMatch> &matches() const { return m_matches; }
    [[nodiscard]] qsizetype currentIndex() const { return m_index; }
    // Made on first use.
    [[nodiscard]] ChatFindBar &findBar();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void deliverFirst(FindScanner::FirstMatch first);
    void deliverAll(FindScanner::AllMatches all);
    void setLabel(int index, int count);
    void revealCurrentMatch();
    void placeMatch(const FindMatch &match);
    void scrollTableToShow(const QRectF &rect, MessageTextView &view);
    void scrollRowToVisible(int row);
    void ensureVisible(const QRectF &tableRect);
    void placeBar();

    ChatView &m_view;
    QPointer<ChatFindBar> m_bar;
    std::shared_ptr<AtomicCounter> m_search = std::make_shared<AtomicCounter>();
    std::vector<FindMatch> m_matches;
    qsizetype m_index = 0;
};

} // namespace kestrune
