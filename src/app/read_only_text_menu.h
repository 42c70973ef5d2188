#pragma once

#include <QPoint>

#include <functional>

class QMenu;
class QWidget;

namespace kestrune {

// The menu of a read-only text: "Copy" (only with a selection) and "Select All".
struct ReadOnlyTextMenu {
    bool hasSelection = false;
    std::function<void()> copy;
    std::function<void()> selectAll;

    void fill(QMenu &menu) const;
    // Shows the menu at a global position for owner and runs the chosen action.
    void exec(QWidget *owner, QPoint globalPosition) const;
};

} // namespace kestrune
