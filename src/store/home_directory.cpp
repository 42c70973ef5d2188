#include "store/home_directory.h"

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

QString userDatabaseHome()
{
    // getpwuid's shared buffer could be overwritten by another thread's look-up while we read it.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
    passwd entry {};
    passwd *found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < kMaxUserEntrySize)
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

} // namespace

QString standardizePath(const QString &path)
{
    QString expanded = path;
    if (expanded == u"~" || expanded.startsWith(u"~/"))
        expanded = userDatabaseHome() + expanded.mid(1);
    if (expanded.isEmpty())
        return expanded;
    return QDir::cleanPath(expanded);
}

Result<QString, QString> existingFolder(const QString &path)
{
    QString folder = standardizePath(path);
    if (!QFileInfo(folder).isDir())
        return Failure{QStringLiteral("the home folder %1 does not exist or is not a folder").arg(folder)};
    return folder;
}

const std::optional<QString> &override()
{
    static const std::optional<QString> value = [] () -> std::optional<QString> {
        const QByteArray raw = qgetenv("KESTRUNE_HOME");
        if (raw.isEmpty())
            return std::nullopt;
        return standardizePath(QString::fromLocal8Bit(raw));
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
