#include "store/folder_listing.h"

#include "model/unreadable.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

Date dateOf(const struct timespec &time)
{
    return Date(double(time.tv_sec) + double(time.tv_nsec) / 1e9);
}

} // namespace

std::optional<Date> modificationDate(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return dateOf(status.st_mtim);
}

namespace {

// The visible entries of folder whose names `wanted` accepts, each examined by one status call with the given
// flags of fstatat; see listFolder.
template<typename Wanted>
std::optional<std::vector<DirectoryEntry>> listEntries(const QString &folder, int statusFlags, Wanted wanted)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory) {
        reportUnreadable(folder, ReadError::fromErrno(QStringLiteral("list"), folder, errno));
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    while (const dirent *found = ::readdir(directory)) {
        const QByteArray rawName(found->d_name);
        if (rawName.startsWith('.'))
            continue;
        DirectoryEntry entry;
        entry.name = QFile::decodeName(rawName);
        // A name that is not valid in the file-name encoding could not be opened again by its text.
        if (QFile::encodeName(entry.name) != rawName || !wanted(QStringView(entry.name)))
            continue;
        entry.path = folder + u'/' + entry.name;
        struct stat status {};
        if (::fstatat(::dirfd(directory), found->d_name, &status, statusFlags) == 0) {
            entry.modified = dateOf(status.st_mtim);
            entry.isDirectory = S_ISDIR(status.st_mode);
            entry.isRegularFile = S_ISREG(status.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    return entries;
}

bool hasExtension(QStringView name, QStringView extension)
{
    return name.size() > extension.size() + 1 && name.endsWith(extension)
        && name[name.size() - extension.size() - 1] == u'.';
}

} // namespace

std::optional<std::vector<DirectoryEntry>> listFolder(const QString &folder)
{
    return listEntries(folder, 0, [](QStringView) { return true; });
}

std::optional<std::vector<DirectoryEntry>> listSessionFiles(const QString &folder, QStringView extension, Links links)
{
    // Only the names asked for cost a status call.
    auto entries = listEntries(folder, links == Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0,
                               [&](QStringView name) { return hasExtension(name, extension); });
    if (!entries)
        return std::nullopt;
    std::erase_if(*entries, [](const DirectoryEntry &entry) { return !entry.isRegularFile; });
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    return entries;
}

bool isRegularFile(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isSinglePathComponent(QStringView name)
{
    constexpr qsizetype kLongestName = NAME_MAX;
    // Each UTF-16 unit takes at least one byte of UTF-8: only short names need encoding.
    if (name.isEmpty() || name.size() > kLongestName || name.toUtf8().size() > kLongestName)
        return false;
    return name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

} // namespace kestrune
