/*
 * Turns a scroll offset into a row and a fraction of its height, and back again after heights have
 * changed. PendingScroll parks such a target under a session key until take() is called with the
 * loaded transcript.
 */
#include "chat/row_anchors.h"

#include <algorithm>

namespace kestrune {

namespace RowAnchors {

std::optional<RowAnchor> capture(const RowGeometry &rows, double scrollOffset, double topInset)
{
    const double y = scrollOffset + topInset;
    // Only the lookup is clamped, not y itself. With y at -10 and a first row 40 high at 0, the
    // fraction is -0.25, which keeps the overscroll.
    const int row = rows.rowAt(std::max(y, 0.0));
    if (row < 0)
        return std::nullopt;
    const double height = rows.rowHeight(row);
    return RowAnchor{row, height > 0 ? (y - rows.rowTop(row)) / height : 0.0};
}

std::optional<double> restoredOffset(const RowGeometry &rows, const RowAnchor &anchor, double topInset,
                                     double minOffset, double maxOffset)
{
    if (anchor.row < 0 || anchor.row >= rows.rowCount())
        return std::nullopt;
    const double y = rows.rowTop(anchor.row) + anchor.fraction * rows.rowHeight(anchor.row) - topInset;
    // std::clamp needs ordered bounds, and maxOffset can lie below minOffset when the content is
    // short.
    return std::clamp(y, minOffset, std::max(minOffset, maxOffset));
}

} // namespace RowAnchors

void PendingScroll::setAnchor(const SessionKey &key, RowAnchor anchor)
{
    m_anchor.emplace(key, anchor);
}

void PendingScroll::setRowMatch(const SessionKey &key, MessageTest test)
{
    m_rowMatch.emplace(key, std::move(test));
}

std::optional<RowAnchor> PendingScroll::take(const ChatTranscript *transcript)
{
    // Both are emptied before any test, so a null transcript or another session uses them up too.
    const auto anchor = std::exchange(m_anchor, std::nullopt);
    const auto rowMatch = std::exchange(m_rowMatch, std::nullopt);
    std::optional<RowAnchor> target;
    if (anchor && transcript && anchor->first == transcript->session().key())
        target = anchor->second;
    // Calling an empty std::function would throw, so an unset test counts as no match.
    if (rowMatch && transcript && rowMatch->first == transcript->session().key() && rowMatch->second) {
        const auto &rows = transcript->messages();
        for (int row = int(rows.size()) - 1; row >= 0; --row) {
            if (rowMatch->second(rows[std::size_t(row)])) {
                target = RowAnchor{row, 0};
                break;
            }
        }
    }
    return target;
}

} // namespace kestrune
