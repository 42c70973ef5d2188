#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace kestrune {

// The desktop services that show and open files for the user: the file manager, default applications and
// the bell. A layer of its own so that callers can be tested with a fake. Thread: main only.
class Workspace {
public:
    virtual ~Workspace();

    // Opens a URL (a file: its default application). False when nothing could open it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Shows the file manager with the item selected. False when no file manager answered.
    virtual bool showItem(const QString &path) = 0;
    // Opens a folder in the file manager; false, opening nothing, when path is not a folder.
    virtual bool openFolder(const QString &path) = 0;
    virtual void beep() = 0;
};

// The user's desktop: the file manager's D-Bus interface (org.freedesktop.FileManager1 ShowItems), falling
// back to opening the item's folder; default applications through the desktop's URL handler.
class DesktopWorkspace final : public Workspace {
public:
    // beep: how the application rings the bell (the widget layer has one); nothing rings none.
    explicit DesktopWorkspace(std::function<void()> beep = {});

    bool openUrl(const QUrl &url) override;
    bool showItem(const QString &path) override;
    bool openFolder(const QString &path) override;
    void beep() override;

private:
    std::function<void()> m_beep;
};

// Hands a URL to the desktop's URL handler; false when nothing could open it. What Qt's desktop services
// print on the way (a failure names the whole URL) goes to the category "kestrune.desktop" as information,
// shown only when QT_LOGGING_RULES turn it on: the caller tells the user. Thread: main only.
bool openOnDesktop(const QUrl &url);

// Whether path names an existing file (not a folder) whose extension is an image type's.
[[nodiscard]] bool isImageFile(const QString &path);

enum class Revealed {
    Shown,
    NoFileManager, // there was something to show, and no file manager showed it
    NothingThere,  // neither the path nor a folder above it exists
};

// Shows a file (selected) or a folder in the file manager; for a missing path, the nearest existing parent
// folder below homePath and "/".
[[nodiscard]] Revealed reveal(const QString &path, const QString &homePath, Workspace &workspace);

// As reveal, ringing the bell when there is nothing to show. False when there was something to show and no
// file manager showed it.
bool revealInFileManager(const QString &path, const QString &homePath, Workspace &workspace);

// Opens an image with its default application (revealing it when that fails); reveals anything else. False
// as revealInFileManager says.
bool openLinkedFile(const QString &path, const QString &homePath, Workspace &workspace);

} // namespace kestrune
