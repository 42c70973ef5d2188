#pragma once

namespace kestrune {

// What every process that opens the main window sets up first, before any window: the application's
// names and icon, the bundled icons and fonts, the agent providers and the math typesetter. Call once, after
// the QApplication exists.
// Thread: main only.
void setUpApplication();

} // namespace kestrune
