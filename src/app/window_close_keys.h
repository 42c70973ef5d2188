#pragma once

class QWidget;

namespace kestrune {

// Makes Escape and Ctrl+W close a small window (and the desktop's own Close keys, where it has others),
// whichever of its controls has the keys. They are a shortcut of the window: a control that takes typed
// letters (a popup list that searches as one types) would swallow a key press the window only sees when
// no control wants it, and not every desktop's key bindings give Close to Ctrl+W. Thread: main only.
void closeWithWindowKeys(QWidget &window);

} // namespace kestrune
