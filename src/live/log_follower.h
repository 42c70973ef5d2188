#pragma once

#include "base/date.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Follows one growing JSON-lines file that another program appends to, handing over only the complete lines
// written since the previous read: the first read looks at the last 2 MiB, every later one at what was
// appended (up to four windows; past that, the last window). A replaced or shortened file starts over. Thread: one at a time (the live-session poll's).
class LogFollower final {
public:
    static constexpr qint64 kInitialWindow = qint64(2) << 20;

    struct Read {
        QByteArray text; // whole lines, each ending with a line feed
        bool reset = false; // the follower started over: the file was replaced or shrank
        Date modified;      // the file's modification time, whole seconds

        // The non-empty lines of text, as views into it.
        [[nodiscard]] std::vector<QByteArrayView> lines() const;
    };

    explicit LogFollower(qint64 window = kInitialWindow) : m_window(window) {}

    // What was appended since the last read; none when the file cannot be examined or opened (then nothing
    // changes).
    [[nodiscard]] std::optional<Read> read(const QString &path);

    // Bytes consumed so far; -1 before the first read and after a restart.
    [[nodiscard]] qint64 offset() const { return m_offset; }

private:
    qint64 m_offset = -1;
    quint64 m_inode = 0;
    qint64 m_window;
    // Reading began inside a line: its rest is dropped with the first line feed that is read.
    bool m_insideLine = false;
};

} // namespace kestrune
