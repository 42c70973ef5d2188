#pragma once

#include "live/session_activity.h"

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>

#include <optional>

class QPainter;

namespace kestrune {

class SidebarTree;

// The two colours a sidebar row's labels take.
struct SidebarRowColors {
    QColor primary;
    QColor secondary;

    // White labels (the secondary at 85 %) on a selected row that is emphasized; otherwise the label and
    // secondary label colours.
    [[nodiscard]] static SidebarRowColors forRow(bool selected, bool emphasized, const QPalette &palette);
};

// Draws the rows of the sidebar's lists, 40 px high: a project (folder, path, a spinner while its
// sessions load), a session of the tree (agent mark, date, preview) and a recent session (agent mark,
// project name, preview, date at the right end). Session marks carry the live-state badge; their tooltip
// names the state. Thread: main only.
class SidebarItemDelegate final : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kIconSize = 16;

    explicit SidebarItemDelegate(SidebarTree &tree);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    SidebarTree &m_tree;
};

// The live-state badge in rect: a hollow ring in the state's colour for "waiting for input", otherwise a
// solid dot with a thin halo of the window colour; nothing without a state.
void paintActivityBadge(QPainter &painter, const QRectF &rect, std::optional<SessionActivity::State> state,
                        const QPalette &palette);

} // namespace kestrune
