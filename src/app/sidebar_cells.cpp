/*
 * Paints the sidebar's rows and answers their tool tips. paint() asks the tree's model whether an
 * index is a project or a session and lays the row out from both edges, with colours from
 * SidebarRowColors. The selection background is not drawn here: SidebarTree::drawRow() paints it
 * first, and the tree also supplies the emphasis and the spinner's step. The badge and the tool
 * tip both read the session's state from SessionActivity.
 */
#include "app/sidebar_cells.h"

#include "app/sidebar_tree.h"
#include "app/spinner.h"
#include "app/symbols.h"
#include "app/theme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace kestrune {
namespace {

constexpr int kGap = 6;
constexpr int kTrailing = 4;
constexpr int kSpinnerSize = 12;
constexpr int kBadgeSize = 10;
// The recents list has no disclosure column: its cells keep clear of the rounded selection.
constexpr int kRecentsLeading = 12;

// Keeps the view font's family but replaces its size, so the text fits the fixed row height
// whatever the desktop's font size.
QFont rowFont(const QFont &base, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(12);
    font.setWeight(weight);
    return font;
}

// Text in a column of the row, vertically centred, cut at the end when it does not fit.
void drawLabel(QPainter &painter, const QFont &font, const QColor &color, int left, int width, const QRect &row,
               const QString &text, bool elide = true)
{
    // Callers pass the width left over without checking it; on a narrow row it can be zero or
    // negative, and the column is then dropped.
    if (width <= 0 || text.isEmpty())
        return;
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetrics metrics(font);
    const QString shown = elide ? metrics.elidedText(text, Qt::ElideRight, width) : text;
    painter.drawText(QRect(left, row.top(), width, row.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shown);
}

// Whole pixels that hold the text: integer advances round down and would cut the last letter.
int textWidth(const QFont &font, const QString &text)
{
    // An advance of 30.2 gives 31.
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QRect iconRect(const QRect &row, int left)
{
    // Centres the icon: in a 40 px row it starts (40 - 16) / 2 = 12 px below the top.
    return {left, row.top() + (row.height() - SidebarItemDelegate::kIconSize) / 2, SidebarItemDelegate::kIconSize,
            SidebarItemDelegate::kIconSize};
}

} // namespace

SidebarRowColors SidebarRowColors::forRow(bool selected, bool emphasized, const QPalette &palette)
{
    // A selected row without emphasis keeps the ordinary label colours, since the tree then paints
    // a weaker highlight under it.
    if (selected && emphasized) {
        const QColor primary = palette.color(QPalette::Active, QPalette::HighlightedText);
        QColor secondary = primary;
        secondary.setAlphaF(0.85f);
        return {primary, secondary};
    }
    return {Theme::color(ColorRole::Label, palette), Theme::color(ColorRole::SecondaryLabel, palette)};
}

void paintActivityBadge(QPainter &painter, const QRectF &rect, std::optional<SessionActivity::State> state,
                        const QPalette &palette)
{
    if (!state)
        return;
    // The pen straddles the outline, so the oval is inset by 1 px: in a 10 px rect the oval is 8
    // px, and the 2 px ring reaches exactly to the edge.
    const QRectF oval = rect.adjusted(1, 1, -1, -1);
    const QColor stateColour = stateColor(*state);
    const QColor window = palette.color(QPalette::Window);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (*state == SessionActivity::State::Waiting) {
        painter.setBrush(window);
        painter.setPen(QPen(stateColour, 2));
    } else {
        painter.setBrush(stateColour);
        painter.setPen(QPen(window, 1));
    }
    painter.drawEllipse(oval);
    painter.restore();
}

// A view does not own its delegate; making the tree the parent is what deletes this one along with
// it.
SidebarItemDelegate::SidebarItemDelegate(SidebarTree &tree) : QStyledItemDelegate(&tree), m_tree(tree) {}

QSize SidebarItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), kRowHeight};
}

void SidebarItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SidebarModel &model = m_tree.sidebarModel();
    // Asks the selection model, as SidebarTree::drawRow() does, so that the text colours agree
    // with the background painted there.
    const bool selected = m_tree.selectionModel() && m_tree.selectionModel()->isSelected(index);
    const auto colors = SidebarRowColors::forRow(selected, m_tree.isEmphasized(), option.palette);
    const QRect row = option.rect;
    // The first pixel past the usable area, as QRect::right() is the last pixel inside: a row 300
    // px wide from 0 gives 299 + 1 - 4 = 296.
    const int right = row.right() + 1 - kTrailing;
    const qreal ratio = painter->device()->devicePixelRatioF();
    painter->save();

    if (const ProjectNode *project = model.projectNode(index)) {
        const QRect icon = iconRect(row, row.left() + 2);
        painter->drawPixmap(icon, Symbols::pixmap(QStringLiteral("folder.fill"), colors.primary, kIconSize, ratio));
        const int textLeft = icon.right() + 1 + kGap;
        drawLabel(*painter, rowFont(option.font, QFont::DemiBold), colors.primary, textLeft, right - textLeft, row,
                  project->displayName);
        // The spinner stands still by itself: each repaint from the tree's timer draws it at the
        // next step.
        if (!project->project.sessionsLoaded) {
            const QRectF spinner(row.right() + 1 - 6 - kSpinnerSize, row.top() + (row.height() - kSpinnerSize) / 2.0,
                                 kSpinnerSize, kSpinnerSize);
            paintSpinner(*painter, spinner, m_tree.spinnerStep(), colors.secondary);
        }
    } else if (const SessionNode *session = model.sessionNode(index)) {
        const bool recents = model.mode() == SidebarModel::Mode::Recents;
        const QRect icon = iconRect(row, row.left() + (recents ? kRecentsLeading : 2));
        painter->drawPixmap(icon, agentIcon(session->session.providerType(), kIconSize, ratio));
        // The badge overhangs the icon's lower right corner, by 3 px to the right and 2 px down.
        // With the icon spanning x 12 to 28, it spans 21 to 31. A session without a state gets
        // none.
        paintActivityBadge(*painter,
                           QRectF(icon.right() + 1 + 3 - kBadgeSize, icon.bottom() + 1 + 2 - kBadgeSize, kBadgeSize,
                                  kBadgeSize),
                           SessionActivity::shared().state(session->session), option.palette);
        const int textLeft = icon.right() + 1 + kGap;
        const QString date = session->session.dateLabel();
        const QString preview = session->previewText.value_or(QString());
        const QFont regular = rowFont(option.font, QFont::Normal);
        const int dateWidth = textWidth(regular, date);
        if (recents) {
            // The date never gives way; the preview does first, then the project name.
            const QFont medium = rowFont(option.font, QFont::Medium);
            // Example from left 0 to right 296: the text starts at 34, and a 50 px date at 246,
            // which leaves 206 for the name. A 120 px name puts the preview at 160 with 80 px. A
            // 250 px name is cut to 206, and the preview, left with -6, is not drawn.
            const int dateLeft = std::max(textLeft, right - dateWidth);
            const int room = dateLeft - kGap - textLeft;
            // The inner max keeps the upper bound from falling below 0 on a very narrow row, where
            // std::clamp would be undefined.
            const int nameWidth = std::clamp(textWidth(medium, session->projectName), 0, std::max(0, room));
            drawLabel(*painter, medium, colors.primary, textLeft, nameWidth, row, session->projectName);
            const int previewLeft = textLeft + nameWidth + kGap;
            drawLabel(*painter, regular, colors.secondary, previewLeft, dateLeft - kGap - previewLeft, row, preview);
            drawLabel(*painter, regular, colors.secondary, dateLeft, dateWidth, row, date, false);
        } else {
            drawLabel(*painter, regular, colors.primary, textLeft, std::min(dateWidth, right - textLeft), row, date,
                      false);
            // Counts from the full date width even when the date was cut; the preview's width is
            // then negative and drawLabel() skips it.
            const int previewLeft = textLeft + dateWidth + kGap;
            drawLabel(*painter, regular, colors.secondary, previewLeft, right - previewLeft, row, preview);
        }
    }
    painter->restore();
}

bool SidebarItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    const SessionNode *session = m_tree.sidebarModel().sessionNode(index);
    const auto state = session ? SessionActivity::shared().state(session->session) : std::nullopt;
    // Project rows and sessions without a state end here; hiding the tip keeps one from a
    // neighbouring row from lingering.
    if (!state) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(event->globalPos(), stateTitle(*state), view);
    return true;
}

} // namespace kestrune
