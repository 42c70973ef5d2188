#include "live/log_follower.h"

#include "model/line_split.h"
#include "store/file_descriptor.h"

#include <QFile>

#include <sys/stat.h>

namespace kestrune {

namespace {

// How many windows one later read takes at most before it skips to the last window.
constexpr qint64 kCatchUpFactor = 4;

} // namespace

std::vector<QByteArrayView> LogFollower::Read::lines() const
{
    return splitJSONLLines(text);
}

std::optional<LogFollower::Read> LogFollower::read(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    Read result;
    result.modified = Date(double(status.st_mtim.tv_sec));
    const qint64 size = status.st_size;
    const quint64 inode = status.st_ino;
    if (inode != m_inode || size < m_offset) {
        // A follower that never read has nothing to start over from.
        result.reset = m_offset >= 0 || m_inode != 0;
        m_inode = inode;
        m_offset = -1;
    }

    qint64 start = m_offset;
    if (m_offset < 0) {
        if (size <= 0)
            return result;
        start = qMax<qint64>(0, size - m_window);
        m_insideLine = start > 0;
    } else if (m_offset >= size) {
        return result;
    } else if (size - m_offset > kCatchUpFactor * m_window) {
        // Far more was appended since the last poll than a first read takes: only its end can matter now, and
        // reading all of it could take any amount of memory.
        start = size - m_window;
        m_insideLine = true;
    }

    auto opened = openRegularFile(path);
    if (!opened || opened->status.st_ino != inode)
        return std::nullopt;
    const int descriptor = opened->descriptor.get();
    // A start right after a line feed begins a whole line.
    if (m_insideLine && start > 0) {
        char before = 0;
        m_insideLine = !(readAt(descriptor, &before, 1, start - 1) == 1 && before == '\n');
    }

    QByteArray bytes(size - start, Qt::Uninitialized);
    const qint64 count = readAt(descriptor, bytes.data(), bytes.size(), start);
    bytes.resize(qMax<qint64>(0, count));
    const qsizetype lastLineFeed = bytes.lastIndexOf('\n');
    if (lastLineFeed < 0) {
        // An unterminated line waits here for its line feed.
        m_offset = start;
        return result;
    }
    m_offset = start + lastLineFeed + 1;
    bytes.truncate(lastLineFeed + 1);
    if (m_insideLine) {
        bytes.remove(0, bytes.indexOf('\n') + 1);
        m_insideLine = false;
    }
    result.text = std::move(bytes);
    return result;
}

} // namespace kestrune
