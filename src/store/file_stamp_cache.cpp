/*
 * Supplies the size and time that FileStampCache::value compares before reusing a stored value.
 */
#include "store/file_stamp_cache.h"

#include <QFile>

#include <sys/stat.h>

namespace kestrune {

std::optional<FileStampCacheBase::Stamp> FileStampCacheBase::stamp(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Near 1.7e9 seconds a double steps by about 240 nanoseconds, so closer writes can give equal
    // times.
    const double modified = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
    return Stamp{Date(modified), qint64(status.st_size)};
}

} // namespace kestrune
