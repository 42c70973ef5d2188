#pragma once

#include "loading/sidebar_model.h"

#include <QTimer>
#include <QTreeView>

#include <functional>

class QMenu;

namespace kestrune {

// One of the sidebar's two lists: a tree view over its sidebar model with 40 px rows, the rounded accent
// selection of session rows (at 60 % while the window or the list is not focused), the spinner animation
// of projects still loading, and the right-click menu of the clicked row, which leaves the selection alone.
// The selection changes only when the user or the sidebar chooses: a left click or an arrow key (no other
// button); a selected row that goes away leaves no selection (a plain tree view would pick and scroll to a
// neighbour); Page Up/Down, Home and End only scroll.
// Thread: main only.
class SidebarTree final : public QTreeView {
    Q_OBJECT
public:
    SidebarTree(SidebarModel &model, QWidget *parent = nullptr);

    [[nodiscard]] SidebarModel &sidebarModel() const { return m_model; }
    // Whether selected rows draw emphasized: the window is active and this list has the focus.
    [[nodiscard]] bool isEmphasized() const;
    // The spinner's step, 0 to 11; it advances while some shown project is still loading.
    [[nodiscard]] int spinnerStep() const { return m_spinnerStep; }
    // Starts or stops the spinner animation as the model's loading projects require.
    void updateSpinner();

    // Fills the menu for the row at a viewport position; an empty menu does not open.
    std::function<void(QMenu &menu, const QPoint &viewportPosition)> fillContextMenu;
    // The first paint that showed a row.
    std::function<void()> onFirstRowPainted;
    // A left press on the row that is selected already: the selection stays as it is, and the selection model
    // reports nothing.
    std::function<void(const QModelIndex &row)> onSelectedRowPressed;

    // How far the rounded selection of a session row keeps from the row's sides.
    static constexpr int kSelectionInset = 6;

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    SidebarModel &m_model;
    // The selected row under the press being handled, when the press may choose it again.
    QPersistentModelIndex m_pressedSelectedRow;
    QTimer m_spinner;
    int m_spinnerStep = 0;
};

} // namespace kestrune
