/*
 * Lists store folders, takes names, dates and paths apart for the providers, and reads projects
 * whose sessions are single files. A provider collects file paths and passes them with a Format to
 * FileSessionsProject::make. loadSessions then calls the format's title function for each file,
 * while loadMessages hands one file's bytes to its messages function through readSessionFile. The
 * project keeps only the paths and the two functions, so file contents are read anew on each call.
 */
#include "providers/session_files.h"

#include "base/background_work.h"
#include "model/text_helpers.h"
#include "model/unreadable.h"
#include "store/file_descriptor.h"
#include "store/file_stamp_cache.h"
#include "store/folder_listing.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::SessionFiles {

std::optional<std::vector<Entry>> list(const QString &folder)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory) {
        reportUnreadable(folder, ReadError::fromErrno(QStringLiteral("list"), folder, errno));
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (const dirent *found = ::readdir(directory)) {
        if (found->d_name[0] == '.')
            continue; // hidden, "." and ".."
        const QByteArray rawName(found->d_name);
        Entry entry;
        entry.name = QFile::decodeName(rawName);
        if (!isOpenableByName(folder, entry.name, rawName))
            continue;
        entry.path = folder + u'/' + entry.name;
        unsigned char type = found->d_type;
        // Some file systems do not report a type. The link itself is examined, not its target, to
        // match what d_type would say. IFTODT shifts the mode's type bits down: octal 040000, a
        // folder, becomes 4, which is DT_DIR. If this fails too, the entry is listed with all
        // three flags false.
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(::dirfd(directory), found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = static_cast<unsigned char>(IFTODT(status.st_mode));
        }
        entry.isFolder = type == DT_DIR;
        entry.isSymbolicLink = type == DT_LNK;
        entry.isRegularFile = type == DT_REG;
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    // readdir promises no order. The comparison is by UTF-16 unit, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
}

QString lastComponent(QStringView path)
{
    // Without a "/" lastIndexOf gives -1, so the text is taken from 0, whole.
    return path.mid(path.lastIndexOf(u'/') + 1).toString();
}

QString nameWithoutExtension(QStringView path)
{
    const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at 0 starts a hidden name, not an extension: ".profile" stays whole, "a.tar.gz" gives
    // "a.tar".
    return (dot > 0 ? name.first(dot) : name).toString();
}

Date modificationDate(const QString &path)
{
    const auto stamp = FileStampCacheBase::stamp(path);
    return stamp ? stamp->modified : Date::distantPast();
}

std::optional<QString> pathOfFileUrl(const QString &text)
{
    if (!text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"file")
        return std::nullopt;
    return url.path(QUrl::FullyDecoded);
}

bool exists(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

std::optional<QString> boundedTitle(std::optional<QString> title)
{
    // size() counts UTF-16 units, never fewer than the characters, so shorter titles skip the
    // exact count. 300 emoji of two units each enter here with 600 but are within the limit.
    if (title && title->size() > kIndexTitleLimit)
        title = truncatedToCharacters(*title, kIndexTitleLimit);
    return title;
}

} // namespace kestrune::SessionFiles

namespace kestrune {

FileSessionsProject::FileSessionsProject(Format format, std::vector<QString> filePaths)
    : m_format(format), m_filePaths(std::move(filePaths))
{
}

Agent::Project FileSessionsProject::make(Format format, const QString &projectPath, std::vector<QString> filePaths)
{
    return Agent::Project(projectPath, projectPath,
                          std::make_shared<const FileSessionsProject>(format, std::move(filePaths)));
}

std::vector<Agent::Session> FileSessionsProject::loadSessions(const Agent::Project &project) const
{
    std::vector<Agent::Session> sessions;
    sessions.reserve(m_filePaths.size());
    for (const QString &path : m_filePaths) {
        if (quitRequested())
            break; // a scan cut short by the quit is never shown
        sessions.emplace_back(m_format.title(path, Agent::Session::kLastMessageLimit), SessionFiles::nameWithoutExtension(path), path, project.id,
                              SessionFiles::modificationDate(path), m_format.kind);
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::MessagesResult FileSessionsProject::loadMessages(const Agent::Project &, const Agent::Session &session) const
{
    // The session's own path is read, whether or not it is among m_filePaths.
    return readSessionFile(session.filePath(), m_format.messages);
}

Agent::MessagesResult readSessionFile(const QString &path, std::vector<ChatMessage> (*messages)(const QByteArray &))
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    // A file in which the converter finds no messages gives an empty list, not an error.
    return messages(bytes.value());
}

} // namespace kestrune
