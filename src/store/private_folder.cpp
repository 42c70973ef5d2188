/*
 * Makes or takes over folders that only the current user can enter, and proposes where to put
 * them. The checks rest on lstat, which describes a link itself instead of its target, so a link
 * planted under the expected name is refused. firstUsable() tries candidates in order, such as
 * those from temporaryParents(), through make().
 */
#include "store/private_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::PrivateFolder {

namespace {

// 0 when status (from lstat) is a real folder that belongs to us, else the error number that says why not.
int foreignFolderProblem(const struct stat &status)
{
    if (S_ISLNK(status.st_mode))
        return ELOOP;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    if (status.st_uid != ::getuid())
        return EPERM;
    return 0;
}

bool isPrivate(const struct stat &status)
{
    // The mask 07777 includes the set-id and sticky bits, so a folder with mode 02700 does not
    // count as private.
    return foreignFolderProblem(status) == 0 && (status.st_mode & 07777) == 0700;
}

} // namespace

QStringList temporaryParents(const QString &name)
{
    QStringList parents{QDir::tempPath() + u'/' + name + u'-' + QString::number(::getuid())};
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat status {};
    // An unset variable gives empty bytes, which fail the test for a leading "/" just as a
    // relative path does.
    if (runtime.startsWith('/') && ::lstat(runtime.constData(), &status) == 0 && isPrivate(status))
        parents.prepend(QFile::decodeName(runtime) + u'/' + name);
    return parents;
}

std::optional<Problem> make(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is no failure yet: the checks below decide whether what is there can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return Problem{Problem::Step::Create, errno};
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return Problem{Problem::Step::Use, errno};
    if (const int problem = foreignFolderProblem(status))
        return Problem{Problem::Step::Use, problem};
    if ((status.st_mode & 07777) != 0700) {
        if (::chmod(path.constData(), 0700) != 0)
            return Problem{Problem::Step::Restrict, errno};
        // The mode is read again because some file systems accept a chmod without applying it.
        if (::lstat(path.constData(), &status) != 0)
            return Problem{Problem::Step::Restrict, errno};
        if (!isPrivate(status))
            return Problem{Problem::Step::Restrict, EPERM};
    }
    return std::nullopt;
}

std::optional<QString> firstUsable(const QStringList &folders)
{
    for (const QString &folder : folders) {
        // An empty result from make() means success. Folders after the first usable one are not
        // created.
        if (!make(folder))
            return folder;
    }
    return std::nullopt;
}

} // namespace kestrune::PrivateFolder
