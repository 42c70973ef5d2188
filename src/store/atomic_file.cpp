/*
 * Fills a temporary file in the target's folder and renames it over the target only after mode,
 * content, flush and close have all succeeded. Sharing the folder keeps the rename within one file
 * system.
 */
#include "store/atomic_file.h"

#include "store/file_descriptor.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::AtomicFile {

bool write(const QString &path, QByteArrayView bytes)
{
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = QFile::encodeName(path) + '.' + QByteArray::number(::getpid()) + '.'
                    + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".partial";
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // EEXIST means the drawn name is taken, the one error another draw can cure.
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;
    // The umask may only have taken bits away; make it exactly 0600 before anything is written.
    bool ok = ::fchmod(descriptor, 0600) == 0 && writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    // close stands first so that it also runs after an earlier failure.
    ok = ::close(descriptor) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace kestrune::AtomicFile
