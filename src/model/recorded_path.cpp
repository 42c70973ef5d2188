/*
 * Judges a path by its text alone, without touching the file system; the Windows test steers both
 * splitting and merging.
 */
#include "model/recorded_path.h"

#include <algorithm>

namespace kestrune {

bool looksLikeWindowsPath(QStringView path)
{
    if (path.startsWith(u"\\\\"))
        return true;
    return path.size() >= 3 && path[0].unicode() < 0x80 && path[0].isLetter() && path[1] == u':'
        && (path[2] == u'\\' || path[2] == u'/');
}

QString lastComponentOfPath(QStringView path)
{
    qsizetype separator = path.lastIndexOf(u'/');
    if (looksLikeWindowsPath(path))
        separator = std::max(separator, path.lastIndexOf(u'\\'));
    // Without a separator lastIndexOf() gives -1, so the slice starts at 0 and keeps everything.
    return path.sliced(separator + 1).toString();
}

QString projectPathKey(const QString &path)
{
    // A "\\server" path starts with no letter and returns here; the first test also keeps path[0]
    // off an empty string.
    if (!looksLikeWindowsPath(path) || !path[0].isLower())
        return path;
    QString folded = path;
    folded[0] = path[0].toUpper();
    return folded;
}

} // namespace kestrune
