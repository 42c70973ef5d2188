#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace kestrune {

// What the user is told when an action found nothing to act on, or the desktop lacks a program it needs.
// Thread: main only.
struct Alert {
    // A button beside OK that puts text on the clipboard, for doing by hand what the action could not.
    struct Copy {
        QString title;
        QString text;
    };

    // A warning for what failed; information for what the user is only told.
    enum class Kind { Warning, Information };

    QString message;
    QString informative;
    std::optional<Copy> copy;
    Kind kind = Kind::Warning;

    // No file manager showed path.
    [[nodiscard]] static Alert noFileManager(const QString &path);
    // Neither path nor a folder above it (up to the home folder or the root) exists.
    [[nodiscard]] static Alert notFound(const QString &path);
    // No terminal opened to resume a session; resumeCommand is what to run by hand.
    [[nodiscard]] static Alert noTerminal(const QString &resumeCommand);
    // No program opened a web or mail link.
    [[nodiscard]] static Alert cannotOpenLink(const QString &link);
    // The home folder that every store is looked up under cannot be read; reason is the line that says why
    // ("the home folder … does not exist or is not a folder"), overridden whether KESTRUNE_HOME chose it.
    [[nodiscard]] static Alert unreadableHome(const QString &reason, bool overridden);

    // Window-modal over parent's window when there is one; closing it gives the keyboard back to the window
    // that had it.
    void show(QWidget *parent) const;
};

} // namespace kestrune
