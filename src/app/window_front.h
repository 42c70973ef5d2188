#pragma once

class QWidget;

namespace kestrune {

// Shows a top-level window in front of the others with the keyboard, whatever state the user left it in: a
// minimised one is restored (a maximised one stays maximised), a closed one shown again. What choosing a
// window from a menu promises. Thread: main only.
void bringToFront(QWidget &window);

} // namespace kestrune
