/*
 * Tells Windows paths from others and folds a lower-case drive letter, so "c:/work" and "C:/work"
 * share one key.
 */
#include "model/project_path.h"

namespace kestrune::ProjectPath {

bool looksLikeWindows(QStringView path)
{
    if (path.startsWith(u"\\\\"))
        return true;
    return path.size() >= 3 && path[0].unicode() < 0x80 && path[0].isLetter() && path[1] == u':'
        && (path[2] == u'\\' || path[2] == u'/');
}

QString key(const QString &path)
{
    // A "\\server" path stops here too, as its first character is no lower-case letter.
    if (!looksLikeWindows(path) || !path[0].isLower())
        return path;
    QString folded = path;
    folded[0] = path[0].toUpper();
    return folded;
}

} // namespace kestrune::ProjectPath
