/*
 * Chooses the cache folder from environment values and prepares folders with private permissions.
 * pathFor decides from its arguments alone, while the ensure functions work on the disk with
 * whatever path they are given.
 */
#include "store/cache_folder.h"

#include "base/testing.h"
#include "store/home_directory.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::CacheFolder {

std::optional<QString> path()
{
    return pathFor(isRunningTests(), HomeDirectory::override().has_value(),
                   qEnvironmentVariable("XDG_CACHE_HOME"), HomeDirectory::path());
}

std::optional<QString> pathFor(bool testing, bool homeOverridden, const QString &xdgCacheHome, const QString &home)
{
    // Tests and a moved home must never read or replace the user's own cached files.
    if (testing || homeOverridden)
        return std::nullopt;
    // A relative XDG_CACHE_HOME is invalid and ignored, as the base directory rules say.
    QString root;
    if (xdgCacheHome.startsWith(u'/'))
        root = xdgCacheHome;
    else if (home.startsWith(u'/'))
        root = home + QStringLiteral("/.cache");
    else
        return std::nullopt;
    // Stops at a single character, so "/" survives; "/c//" becomes "/c".
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    return root + QStringLiteral("/kestrune");
}

bool ensurePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    for (qsizetype slash = 0;;) {
        // Starting past the first character skips the leading slash: "/a/b" is handled as "/a",
        // then "/a/b".
        slash = native.indexOf('/', slash + 1);
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        // stat follows links, so a linked parent folder counts as present. EEXIST covers a folder
        // that appeared between the two calls.
        if (::stat(prefix.constData(), &status) != 0 && (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST))
            return false;
        if (slash < 0)
            break;
    }
    // lstat does not follow a link, so a link as the last component is refused.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if ((status.st_mode & 07777) != 0700 && (status.st_mode & S_ISVTX) == 0 && status.st_uid == ::geteuid())
        return ::chmod(native.constData(), 0700) == 0;
    return true;
}

bool ensureOwnPrivate(const QString &path)
{
    if (!ensurePrivate(path))
        return false;
    struct stat status {};
    // Looks again because ensurePrivate also succeeds for folders it leaves alone.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
           && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

} // namespace kestrune::CacheFolder
