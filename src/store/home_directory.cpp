/*
 * Finds the home folder as raw bytes, from the override variable or the user database, and turns
 * it into standardised text. The bytes stay the starting point because a path that is not valid
 * UTF-8 can only be noticed before it is decoded. override() and path() keep their first answer in
 * function-local statics, while existingPath() starts from the same bytes but looks at the disk on
 * each call and returns a message on failure.
 */
#include "store/home_directory.h"

#include "store/folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace kestrune::HomeDirectory {

namespace {

constexpr size_t kMaxUserEntrySize = 1 << 20;

// The user database's home folder as the system names it, else $HOME's.
QByteArray userDatabaseHomeBytes()
{
    // getpwuid's shared buffer could be overwritten by another thread's look-up while we read it.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence 4096 to start with. ERANGE means the
    // entry did not fit, so the loop below doubles the buffer until it holds at least
    // kMaxUserEntrySize bytes.
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
    passwd entry {};
    passwd *found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < kMaxUserEntrySize)
        buffer.resize(buffer.size() * 2);
    // A user without an entry gives error 0 and a null found. pw_dir points into buffer, so the
    // bytes are copied before the buffer goes away.
    if (error == 0 && found && found->pw_dir)
        return QByteArray(found->pw_dir);
    return QFile::encodeName(QDir::homePath());
}

QString userDatabaseHome()
{
    return QFile::decodeName(userDatabaseHomeBytes());
}

// "KESTRUNE_HOME" as set when first asked for; empty when it is not.
const QByteArray &overrideBytes()
{
    static const QByteArray value = qgetenv("KESTRUNE_HOME");
    return value;
}

} // namespace

QString standardizePath(const QString &path)
{
    QString expanded = path;
    // mid(1) keeps the slash: with the home "/home/me", "~/work" becomes "/home/me/work". A form
    // such as "~bob/x" is left as it is.
    if (expanded == u"~" || expanded.startsWith(u"~/"))
        expanded = userDatabaseHome() + expanded.mid(1);
    if (expanded.isEmpty())
        return expanded;
    return QDir::cleanPath(expanded);
}

Result<QString, QString> existingFolder(QByteArrayView path)
{
    QByteArray expanded = path.toByteArray();
    if (expanded == "~" || expanded.startsWith("~/"))
        expanded = userDatabaseHomeBytes() + expanded.mid(1);
    // Such a path decodes to another one, which names another folder or none.
    const QString text = QFile::decodeName(expanded);
    // An invalid byte decodes to a replacement character, which encodes to other bytes, so the
    // round trip shows the loss.
    if (QFile::encodeName(text) != expanded)
        return Failure{QStringLiteral("the home folder %1 cannot be read: its path is not valid UTF-8")
                           .arg(QDir::cleanPath(escapedPath(expanded)))};
    QString folder = standardizePath(text);
    if (!QFileInfo(folder).isDir())
        return Failure{QStringLiteral("the home folder %1 does not exist or is not a folder").arg(folder)};
    return folder;
}

Result<QString, QString> existingPath()
{
    return existingFolder(overrideBytes().isEmpty() ? userDatabaseHomeBytes() : overrideBytes());
}

const std::optional<QString> &override()
{
    static const std::optional<QString> value = [] () -> std::optional<QString> {
        if (overrideBytes().isEmpty())
            return std::nullopt;
        return standardizePath(QFile::decodeName(overrideBytes()));
    }();
    return value;
}

QString homeFolder(const std::optional<QString> &override, const QString &userDatabaseHome)
{
    return standardizePath(override ? *override : userDatabaseHome);
}

const QString &path()
{
    static const QString value = homeFolder(override(), userDatabaseHome());
    return value;
}

} // namespace kestrune::HomeDirectory
