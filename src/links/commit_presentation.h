#pragma once

#include "render/text_color.h"
#include "store/commit_diff.h"
#include "store/git.h"

#include <QString>

#include <optional>

namespace kestrune {

// The texts and sizes of the commit inspector that need no widget: its header lines, its error texts,
// the look of a file row and where the divider between file list and diff goes. Thread: any (pure).
namespace CommitPresentation {

// The first ten characters of a hash (all of a shorter one), as the inspector's title shows it.
[[nodiscard]] QString shortSha(const QString &sha);
// "3 FILES CHANGED  +12 -4", with "  (first 8 MB)" when git's output was cut.
[[nodiscard]] QString summary(const CommitDiff &diff);
// The author, then " · " and the date in the locale's medium date and short time when it is known.
[[nodiscard]] QString meta(const CommitDiff &diff);
// What the inspector says when git could not show the requested commit.
[[nodiscard]] QString errorText(const Git::Failure &failure, const QString &requestedSha);

// One row of the file list.
struct FileRow {
    QChar letter;      // "A", "M", "D" or "R"
    ColorRole tint;    // of the status badge
    QString name;      // the path's last component
    QString folder;    // the path before it, or empty
    QString toolTip;   // "old → new" for a rename, else the path
    QString additions; // "+5", or empty when there are none (or the file is binary)
    QString deletions; // "-3", likewise
    bool binary = false;
};
[[nodiscard]] FileRow fileRow(const CommitDiff::File &file);

// Where the divider between the file list and the diff goes in a split view of splitHeight, or nothing
// while the split view is too low (120 or less) to place it yet: at least 60, at most 0.4 of the height,
// else the height of every row plus 16.
[[nodiscard]] std::optional<int> dividerPosition(int splitHeight, qsizetype fileCount, int rowHeight);

} // namespace CommitPresentation
} // namespace kestrune
