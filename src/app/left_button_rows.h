#pragma once

class QAbstractItemView;

namespace kestrune {

// Makes a list choose its rows with the left button only. An item view selects (and a tree expands) on a
// press of any button; in our lists the selection is what is open, so only a left click and the keys may
// change it. Presses, releases and double clicks of the other buttons never reach the view: the right one
// still opens the menu of the row under it (its context menu event is separate), and the middle, back and
// forward ones pass on to the widgets around the list. Thread: main only.
void chooseRowsWithLeftButtonOnly(QAbstractItemView &view);

} // namespace kestrune
