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

// The visible entries of folder whose names `wanted` accepts and which, examined by one status call with the
// given flags of fstatat, `kept` accepts; see listFolder.
template<typename Wanted, typename Kept>
std::optional<std::vector<DirectoryEntry>> listEntries(const QString &folder, int statusFlags, Wanted wanted, Kept kept)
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
        // A name that is not valid text is decoded with U+FFFD in place of its odd bytes: enough to tell
        // whether it is a name the caller wants, and so whether it must be reported.
        entry.name = QFile::decodeName(rawName);
        if (!wanted(QStringView(entry.name)))
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory), found->d_name, &status, statusFlags) == 0) {
            entry.modified = dateOf(status.st_mtim);
            entry.isDirectory = S_ISDIR(status.st_mode);
            entry.isRegularFile = S_ISREG(status.st_mode);
        }
        if (!kept(entry) || !isOpenableByName(folder, entry.name, rawName))
            continue;
        entry.path = folder + u'/' + entry.name;
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    return entries;
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when none starts there: no overlong form, no
// surrogate, nothing past U+10FFFF.
qsizetype utf8SequenceLength(QByteArrayView bytes, qsizetype at)
{
    const auto byteAt = [&](qsizetype offset) { return at + offset < bytes.size() ? uchar(bytes[at + offset]) : 0; };
    const uchar lead = byteAt(0);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uchar secondLow = 0x80;
    uchar secondHigh = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        secondLow = lead == 0xe0 ? 0xa0 : 0x80;
        secondHigh = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        secondLow = lead == 0xf0 ? 0x90 : 0x80;
        secondHigh = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (byteAt(1) < secondLow || byteAt(1) > secondHigh)
        return 0;
    for (qsizetype offset = 2; offset < length; ++offset) {
        if (byteAt(offset) < 0x80 || byteAt(offset) > 0xbf)
            return 0;
    }
    return length;
}

bool hasExtension(QStringView name, QStringView extension)
{
    return name.size() > extension.size() + 1 && name.endsWith(extension)
        && name[name.size() - extension.size() - 1] == u'.';
}

} // namespace

std::optional<std::vector<DirectoryEntry>> listFolder(const QString &folder)
{
    return listEntries(folder, 0, [](QStringView) { return true; }, [](const DirectoryEntry &) { return true; });
}

std::optional<std::vector<DirectoryEntry>> listSessionFiles(const QString &folder, QStringView extension, Links links)
{
    // Only the names asked for cost a status call.
    auto entries = listEntries(folder, links == Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0,
                               [&](QStringView name) { return hasExtension(name, extension); },
                               [](const DirectoryEntry &entry) { return entry.isRegularFile; });
    if (!entries)
        return std::nullopt;
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    return entries;
}

bool isOpenableByName(const QString &folder, const QString &decoded, QByteArrayView name)
{
    if (QFile::encodeName(decoded) == name)
        return true;
    const QString path = folder + u'/' + escapedPath(name);
    reportUnreadable(path, QStringLiteral("Cannot read %1: its name is not valid UTF-8").arg(ReadError::shownPath(path)));
    return false;
}

QString escapedPath(QByteArrayView bytes)
{
    QString text;
    qsizetype validFrom = 0;
    qsizetype at = 0;
    const auto takeValid = [&] { text += QString::fromUtf8(bytes.sliced(validFrom, at - validFrom)); };
    while (at < bytes.size()) {
        if (const qsizetype length = utf8SequenceLength(bytes, at)) {
            at += length;
            continue;
        }
        takeValid();
        text += QStringLiteral("\\x%1").arg(uint(uchar(bytes[at])), 2, 16, QLatin1Char('0'));
        validFrom = ++at;
    }
    takeValid();
    return text;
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
