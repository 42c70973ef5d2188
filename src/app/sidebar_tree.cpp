#include "app/sidebar_tree.h"

#include "app/left_button_rows.h"
#include "app/sidebar_cells.h"
#include "app/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace kestrune {

SidebarTree::SidebarTree(SidebarModel &model, QWidget *parent) : QTreeView(parent), m_model(model)
{
    setModel(&model);
    setItemDelegate(new SidebarItemDelegate(*this));
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(false);
    chooseRowsWithLeftButtonOnly(*this);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    if (model.mode() == SidebarModel::Mode::Recents) {
        setRootIsDecorated(false);
        setIndentation(0);
    } else {
        setIndentation(14);
    }
    // The rows draw their own selection; the style's would paint over the branch area and around the cells.
    QPalette palette = this->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight, Qt::transparent);
    setPalette(palette);
    // Only a press that the view takes as a choice of its row reports it: a press on a project's arrow
    // expands or collapses it and chooses nothing.
    connect(this, &QAbstractItemView::pressed, this, [this](const QModelIndex &index) {
        if (index.isValid() && m_pressedSelectedRow == index && onSelectedRowPressed)
            onSelectedRowPressed(index);
    });
    m_spinner.setInterval(83);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % 12;
        viewport()->update();
    });
}

bool SidebarTree::isEmphasized() const
{
    return isActiveWindow() && hasFocus();
}

void SidebarTree::updateSpinner()
{
    if (m_model.loadingProjectCount() > 0) {
        if (!m_spinner.isActive())
            m_spinner.start();
    } else {
        m_spinner.stop();
    }
}

void SidebarTree::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem plain = option;
    plain.state &= ~QStyle::State_HasFocus; // no focus frame around the current row
    if (selectionModel() && selectionModel()->isSelected(index)) {
        // The style's own highlight is switched off (see the constructor); the selection is drawn here, under
        // the row: a rounded accent for sessions, a plain bar for projects.
        const QPalette &application = QApplication::palette();
        const bool emphasized = isEmphasized();
        const QRectF row(0, option.rect.top(), viewport()->width(), option.rect.height());
        painter->save();
        if (m_model.sessionNode(index)) {
            QColor accent = application.color(QPalette::Active, QPalette::Highlight);
            if (!emphasized)
                accent.setAlphaF(0.6f);
            QPainterPath path;
            path.addRoundedRect(row.adjusted(kSelectionInset, 2, -kSelectionInset, -2), 6, 6);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(path, accent);
        } else {
            painter->fillRect(row, application.color(emphasized ? QPalette::Active : QPalette::Inactive,
                                                     QPalette::Highlight));
        }
        painter->restore();
    }
    QTreeView::drawRow(painter, plain, index);
}

void SidebarTree::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (hasFocus() && isActiveWindow()) {
        QPainter painter(viewport());
        Theme::paintFocusRing(painter, viewport()->rect());
    }
    if (onFirstRowPainted && m_model.rowCount() > 0) {
        auto report = std::move(onFirstRowPainted);
        onFirstRowPainted = nullptr;
        report();
    }
}

void SidebarTree::contextMenuEvent(QContextMenuEvent *event)
{
    if (!fillContextMenu)
        return;
    QMenu menu(this);
    // Item views get the viewport's context menu events with viewport positions.
    fillContextMenu(menu, event->pos());
    if (!menu.isEmpty())
        menu.exec(event->globalPos());
}

void SidebarTree::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Control with a click on the selected row deselects it when the button is released; another button opens
    // a menu or does nothing, and chooses nothing.
    const bool choosesAgain = event->button() == Qt::LeftButton && index.isValid()
                              && selectionModel()->isSelected(index) && !(event->modifiers() & Qt::ControlModifier);
    m_pressedSelectedRow = choosesAgain ? QPersistentModelIndex(index) : QPersistentModelIndex();
    QTreeView::mousePressEvent(event);
    m_pressedSelectedRow = QPersistentModelIndex();
}

void SidebarTree::keyPressEvent(QKeyEvent *event)
{
    // Reading keys move the list, as an outline view's do: the selection is what is open, and only the
    // arrows and clicks change it.
    const auto scroll = [this](QAbstractSlider::SliderAction action) { verticalScrollBar()->triggerAction(action); };
    switch (event->key()) {
    case Qt::Key_PageUp: return scroll(QAbstractSlider::SliderPageStepSub);
    case Qt::Key_PageDown: return scroll(QAbstractSlider::SliderPageStepAdd);
    case Qt::Key_Home: return scroll(QAbstractSlider::SliderToMinimum);
    case Qt::Key_End: return scroll(QAbstractSlider::SliderToMaximum);
    default: break;
    }
    QTreeView::keyPressEvent(event);
}

void SidebarTree::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // In single selection a view keeps one row selected: it would make the neighbour of a removed current
    // row current, select and scroll to it, and the sidebar would report a session nobody chose. Clearing
    // first leaves nothing for it (or the selection model) to move.
    QModelIndex current = currentIndex();
    while (current.isValid() && current.parent() != parent)
        current = current.parent();
    if (current.isValid() && current.row() >= start && current.row() <= end)
        selectionModel()->clear();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void SidebarTree::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void SidebarTree::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void SidebarTree::changeEvent(QEvent *event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        viewport()->update();
}

} // namespace kestrune
