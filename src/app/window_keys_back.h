#pragma once

class QWidget;

namespace kestrune {

// When window goes (closed, hidden, dismissed by any button or key) while it has the keyboard, gives the
// keyboard back to the window of ours that had it before: the one active when window was shown or last took
// the keys, else the window that window belongs to. A window manager does so itself; without one the keys
// go to the root window, and the main window's shortcuts wait for a click. A window that took the keys from
// window keeps them. Thread: main only.
void giveKeysBackOnClose(QWidget &window);

} // namespace kestrune
