/*
 * Recovers from a Claude Code transcript where its session ran. The working folder comes from the
 * file's contents, read up to a fixed limit and searched line by line until one names a folder.
 * The configuration folder comes from the transcript's path alone, without opening the file, and
 * is reported only when it differs from the default one.
 */
#include "live/recorded_working_directory.h"

#include "base/json.h"
#include "model/line_split.h"
#include "store/file_descriptor.h"
#include "store/home_directory.h"

#include <QStringList>

namespace kestrune::ResumeCommand {

namespace {

constexpr qint64 kWorkingDirectoryReadLimit = 256 * 1024;

} // namespace

std::optional<QString> recordedWorkingDirectory(const Agent::Session &session)
{
    if (session.providerType() != Agent::ProviderType::Claude)
        return std::nullopt;
    // A regular file only: a FIFO in its place would never end the read.
    const auto file = openRegularFile(session.filePath());
    if (!file)
        return std::nullopt;
    // A short file gets a buffer of its own size, a long one is cut at the limit. An empty file
    // gives an empty buffer and leaves at the check below.
    QByteArray bytes(qsizetype(std::min<qint64>(kWorkingDirectoryReadLimit, file->status.st_size)), Qt::Uninitialized);
    const qint64 read = readAt(file->descriptor.get(), bytes.data(), bytes.size(), 0);
    if (read <= 0)
        return std::nullopt;
    // The buffer starts uninitialized, so whatever a short read did not fill must go before the
    // lines are split.
    bytes.truncate(qsizetype(read));
    std::optional<QString> found;
    for (const QByteArrayView line : splitJSONLLines(bytes)) {
        json::parse(std::string_view(line.data(), size_t(line.size())), [&](const json::Element &root) {
            std::string_view cwd;
            if (root.is_object() && root["cwd"].get(cwd) == simdjson::SUCCESS && !cwd.empty())
                found = toQString(cwd);
        });
        // The first folder found wins, even if the session later moved to another one.
        if (found)
            break;
    }
    return found;
}

std::optional<QString> claudeConfigDir(const QString &transcriptPath)
{
    return claudeConfigDir(transcriptPath, HomeDirectory::path());
}

std::optional<QString> claudeConfigDir(const QString &transcriptPath, const QString &home)
{
    const QString path = HomeDirectory::standardizePath(transcriptPath);
    const QStringList components = path.split(u'/');
    // The last match counts because a parent folder may have the same name:
    // "/a/projects/b/projects/c/x.jsonl" gives "/a/projects/b".
    const qsizetype projects = components.lastIndexOf(QStringLiteral("projects"));
    // -1 means there is no such component; 0 means a relative path that begins with it, so no
    // folder stands before it.
    if (projects <= 0)
        return std::nullopt;
    // The empty text before the root's "/" is the first component: a "projects" folder right below the root
    // lies in the root folder.
    QString folder = components.first(projects).join(u'/');
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    // Both sides are standardized, so that another spelling of the default folder is not taken for
    // a custom one.
    if (folder == HomeDirectory::standardizePath(home + QStringLiteral("/.claude")))
        return std::nullopt;
    return folder;
}

} // namespace kestrune::ResumeCommand
