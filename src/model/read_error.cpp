/*
 * Builds error values, each with a one-line message whose path has gone through shownPath(), so a
 * very long path cannot swamp the text.
 */
#include "model/read_error.h"

#include "model/text_helpers.h"

#include <cerrno>
#include <cstring>

namespace kestrune {

QString ReadError::shownPath(const QString &path)
{
    return truncatedToCharacters(path, kShownPathLimit);
}

ReadError ReadError::fromErrno(const QString &operation, const QString &path, int errorNumber)
{
    Code code = Code::Failed;
    switch (errorNumber) {
    case ENOENT:
    // ENOTDIR means a parent in the path is not a directory, so nothing exists there either;
    // numbers not listed keep Failed.
    case ENOTDIR:
        code = Code::NotFound;
        break;
    case EACCES:
    case EPERM:
        code = Code::NoPermission;
        break;
    case EFBIG:
    case EOVERFLOW:
        code = Code::TooLarge;
        break;
    default:
        break;
    }
    // Readers run on many threads at once; strerror may share one buffer between them, strerror_r does not.
    char buffer[256] = {};
    // The returned pointer is the text to use: the GNU form may point to a static string and leave
    // buffer untouched.
    const char *description = strerror_r(errorNumber, buffer, sizeof buffer);
    // One arg() call fills all three places at once, so a "%3" inside the path stays text.
    return {operation, code,
            QStringLiteral("Cannot %1 %2: %3").arg(operation, shownPath(path), QString::fromLocal8Bit(description))};
}

ReadError ReadError::notJson(const QString &path)
{
    return {QStringLiteral("read"), Code::Malformed,
            QStringLiteral("Cannot read %1: it is not a complete JSON document").arg(shownPath(path))};
}

ReadError ReadError::unknownForm(const QString &path)
{
    return {QStringLiteral("read"), Code::Malformed,
            QStringLiteral("Cannot read %1: it is damaged, cut short or of an unknown form").arg(shownPath(path))};
}

} // namespace kestrune
