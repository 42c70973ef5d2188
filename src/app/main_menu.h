#pragma once

class QMenuBar;

namespace kestrune {

class AppDelegate;
class MainWindow;

// Builds the menu bar: the application menu (About, Check for Updates, Settings, Hide, Quit), Edit (the
// editing actions of the focused field, Find, Search All Chats), View (sidebar, scrolling, Back) and Window
// (Minimize, Zoom, Active Sessions). Command keys of the original layout are Ctrl keys here.
// Thread: main only.
void installMainMenu(QMenuBar &bar, AppDelegate &app, MainWindow &window);

} // namespace kestrune
