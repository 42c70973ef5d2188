#include "store/home_directory.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace kestrune::HomeDirectory {

namespace {

QString userDatabaseHome()
{
    const passwd *entry = getpwuid(getuid());
    if (entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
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

const QString &path()
{
    static const QString value = override() ? *override() : userDatabaseHome();
    return value;
}

} // namespace kestrune::HomeDirectory
