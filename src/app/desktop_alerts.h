#pragma once

#include <QString>

class QWidget;

namespace kestrune {

// What the user is told when the desktop lacks a program an action needs. Thread: main only.
struct Alert {
    QString message;
    QString informative;

    // No file manager showed path.
    [[nodiscard]] static Alert noFileManager(const QString &path);
    // No terminal opened to resume a session; resumeCommand is what to run by hand.
    [[nodiscard]] static Alert noTerminal(const QString &resumeCommand);

    // A warning, window-modal over parent's window when there is one.
    void show(QWidget *parent) const;
};

} // namespace kestrune
