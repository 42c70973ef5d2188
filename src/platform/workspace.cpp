/*
 * Shows files and folders to the user through the desktop, and decides what to show when a path is
 * missing. The free functions choose the action and carry it out through the Workspace they are
 * given; DesktopWorkspace turns it into a D-Bus call or a URL for the desktop's handler.
 * openLinkedFile falls back to revealInFileManager, which rings the bell on top of reveal's
 * outcome.
 */
#include "platform/workspace.h"

#include "base/library_messages.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUuid>

namespace kestrune {
namespace {

Q_LOGGING_CATEGORY(desktopLog, "kestrune.desktop", QtWarningMsg)

} // namespace

bool openOnDesktop(const QUrl &url)
{
    const LibraryMessageScope messages(desktopLog());
    return QDesktopServices::openUrl(url);
}

Workspace::~Workspace() = default;

DesktopWorkspace::DesktopWorkspace(std::function<void()> beep) : m_beep(std::move(beep)) {}

bool DesktopWorkspace::openUrl(const QUrl &url)
{
    return openOnDesktop(url);
}

bool DesktopWorkspace::showItem(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks the calling thread for up to five seconds. An error or a timeout is not a
    // ReplyMessage and leads to the fallback.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // No file manager on the bus: the folder that holds the item is the next best thing.
    return openFolder(QFileInfo(path).absolutePath());
}

bool DesktopWorkspace::openFolder(const QString &path)
{
    // Paths come from agent data, and the desktop's opener runs what it is given (a launcher, a script):
    // only a folder is opened.
    if (!QFileInfo(path).isDir())
        return false;
    return openOnDesktop(QUrl::fromLocalFile(path));
}

void DesktopWorkspace::beep()
{
    // Calling an empty std::function would throw.
    if (m_beep)
        m_beep();
}

bool isImageFile(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    if (!info.exists() || info.isDir() || info.suffix().isEmpty())
        return false;
    static const QMimeDatabase database;
    // Only the name is matched, without reading the content; lower case lets "PHOTO.PNG" count
    // like "photo.png".
    const QMimeType type = database.mimeTypeForFile(info.fileName().toLower(), QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(QLatin1String("image/"));
}

Revealed reveal(const QString &path, const QString &homePath, Workspace &workspace)
{
    const auto shown = [](bool answered) { return answered ? Revealed::Shown : Revealed::NoFileManager; };
    QString current = QDir::cleanPath(path);
    const QFileInfo info(current);
    if (info.exists())
        return shown(info.isDir() ? workspace.openFolder(current) : workspace.showItem(current));
    // The comparison is textual, so homePath must be in clean form, without a trailing slash.
    const auto isStop = [&](const QString &candidate) {
        return candidate.isEmpty() || candidate == u"/" || candidate == homePath;
    };
    // Climbs one folder per round, testing for a stop before opening anything, so a missing path
    // never opens the home folder itself. If only /home/u/p exists of /home/u/p/a/b.txt, it tries
    // /home/u/p/a, then opens /home/u/p. "/x" shortens to "/" and "x" to nothing, which both stop,
    // so the loop ends.
    for (;;) {
        if (isStop(current))
            return Revealed::NothingThere;
        const qsizetype slash = current.lastIndexOf(u'/');
        current = slash <= 0 ? (slash == 0 ? QStringLiteral("/") : QString()) : current.first(slash);
        if (isStop(current))
            return Revealed::NothingThere;
        if (QFileInfo(current).isDir())
            return shown(workspace.openFolder(current));
    }
}

bool revealInFileManager(const QString &path, const QString &homePath, Workspace &workspace)
{
    const Revealed revealed = reveal(path, homePath, workspace);
    if (revealed == Revealed::NothingThere)
        workspace.beep();
    // Finding nothing counts as handled, since the bell has already told the user.
    return revealed != Revealed::NoFileManager;
}

bool openLinkedFile(const QString &path, const QString &homePath, Workspace &workspace)
{
    if (isImageFile(path) && workspace.openUrl(QUrl::fromLocalFile(path)))
        return true;
    return revealInFileManager(path, homePath, workspace);
}

} // namespace kestrune
