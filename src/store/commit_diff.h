#pragma once

#include "base/date.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// One commit as the commit view shows it: its header and, per changed file, the numbered lines of its
// patch. A plain value, made on a background thread and handed to the view.
struct CommitDiff {
    struct Line {
        enum class Kind { Hunk, Added, Removed, Context, Note };

        Kind kind = Kind::Context;
        QString text; // the whole patch line, leading marker included
        std::optional<qint64> oldNumber;
        std::optional<qint64> newNumber;

        bool operator==(const Line &) const = default;
    };

    struct File {
        enum class Status { Added, Modified, Deleted, Renamed };

        QString path;                   // after the change
        std::optional<QString> oldPath; // before a rename
        Status status = Status::Modified;
        qint64 additions = 0;
        qint64 deletions = 0;
        bool binary = false;
        std::vector<Line> lines;

        bool operator==(const File &) const = default;
    };

    QString sha; // the full hash
    QString author;
    std::optional<Date> date; // the author date
    QString subject;
    QString body;
    std::vector<File> files; // in patch order
    bool truncated = false;  // the patch output was cut at its cap
};

// "A", "M", "D", "R".
[[nodiscard]] QChar rawValue(CommitDiff::File::Status status);
[[nodiscard]] std::optional<CommitDiff::File::Status> commitFileStatusFromRaw(QChar raw);

namespace Git {

// git's text output: UTF-8 when it is valid UTF-8, else ISO Latin-1 (never lossy, never empty by mistake).
[[nodiscard]] QString decodeText(QByteArrayView bytes);

// The changed files of git's patch output ("diff --git" sections). Tolerant: never fails, skips what it
// does not know and keeps whatever a cut output holds.
[[nodiscard]] std::vector<CommitDiff::File> parseUnifiedDiff(QByteArrayView patch);

} // namespace Git
} // namespace kestrune
