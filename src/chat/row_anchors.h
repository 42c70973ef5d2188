#pragma once

#include "base/date.h"
#include "chat/chat_transcript.h"
#include "model/chat_message.h"
#include "model/session_key.h"

#include <functional>
#include <optional>

namespace kestrune {

// A scroll position of the chat as a row and the part of that row's height lying above the visible top
// (0: the row's top is at the top edge). Survives re-measuring of the rows above it.
struct RowAnchor {
    int row = 0;
    double fraction = 0;
    bool operator==(const RowAnchor &) const = default;
};

// The vertical geometry of the chat's rows in content coordinates, as the list view knows it.
class RowGeometry {
public:
    virtual ~RowGeometry() = default;
    [[nodiscard]] virtual int rowCount() const = 0;
    // The row whose rectangle holds y; -1 when none does.
    [[nodiscard]] virtual int rowAt(double y) const = 0;
    [[nodiscard]] virtual double rowTop(int row) const = 0;
    [[nodiscard]] virtual double rowHeight(int row) const = 0;
};

// Capturing and restoring anchors; the scroll offset is the top of the visible area in content coordinates
// minus the top inset (the list's scroll value). Thread: any (pure).
namespace RowAnchors {

// The anchor of the visible top y = scrollOffset + topInset: the row at max(y, 0) and the fraction of it
// above y (negative above the first row; 0 for a row of no height). None when no row is there.
[[nodiscard]] std::optional<RowAnchor> capture(const RowGeometry &rows, double scrollOffset, double topInset);
// The scroll offset that puts the anchor back, clamped to minOffset...maxOffset (never past the content).
// None when the row is beyond the rows.
[[nodiscard]] std::optional<double> restoredOffset(const RowGeometry &rows, const RowAnchor &anchor, double topInset,
                                                   double minOffset, double maxOffset);

} // namespace RowAnchors

// A row recently scrolled to, which height updates keep in place until it expires.
struct HeldAnchor {
    int row = 0;
    Date until;
};

// Positions parked by navigation for the next load of a session: an anchor (going back) and a test of
// messages (following a link to a message). Each is used at most once, by the next fresh load, whatever
// session that load is of. Thread: main only.
class PendingScroll final {
public:
    using MessageTest = std::function<bool(const ChatMessage &)>;

    void setAnchor(const SessionKey &key, RowAnchor anchor);
    void setRowMatch(const SessionKey &key, MessageTest test);
    [[nodiscard]] bool isEmpty() const { return !m_anchor && !m_rowMatch; }

    // Clears both and says where to scroll for the transcript just loaded: the parked anchor when its key
    // is the transcript's, then (winning, as it is applied last) the last row that passes the parked test
    // with fraction 0. None when neither applies.
    [[nodiscard]] std::optional<RowAnchor> take(const ChatTranscript *transcript);

private:
    std::optional<std::pair<SessionKey, RowAnchor>> m_anchor;
    std::optional<std::pair<SessionKey, MessageTest>> m_rowMatch;
};

} // namespace kestrune
