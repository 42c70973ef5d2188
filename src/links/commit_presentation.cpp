/*
 * Stateless functions that turn an already loaded CommitDiff or Git::Failure into header strings,
 * the look of one file row and a divider height. They don't call one another, so a caller may use
 * them in any order. The header line adds up the same per-file counts that the rows show one by
 * one, except that a row for a binary file leaves its counts empty.
 */
#include "links/commit_presentation.h"

#include "model/display_dates.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr int kDividerMinimum = 60;
constexpr int kSplitHeightToPlace = 120;
constexpr double kDividerShare = 0.4;
constexpr int kListPadding = 16;

} // namespace

QString CommitPresentation::shortSha(const QString &sha)
{
    return sha.left(10);
}

QString CommitPresentation::summary(const CommitDiff &diff)
{
    qint64 additions = 0;
    qint64 deletions = 0;
    for (const auto &file : diff.files) {
        additions += file.additions;
        deletions += file.deletions;
    }
    const auto count = qsizetype(diff.files.size());
    QString text = QString::number(count) + QStringLiteral(" FILE") + (count == 1 ? QString() : QStringLiteral("S"))
        + QStringLiteral(" CHANGED  +") + QString::number(additions) + QStringLiteral(" -") + QString::number(deletions);
    if (diff.truncated)
        text += QStringLiteral("  (first 8 MB)");
    return text;
}

QString CommitPresentation::meta(const CommitDiff &diff)
{
    if (!diff.date)
        return diff.author;
    return diff.author + QStringLiteral(" \u00B7 ") + mediumDateTimeFormatter().string(*diff.date);
}

QString CommitPresentation::errorText(const Git::Failure &failure, const QString &requestedSha)
{
    // Only CouldNotRun falls out of the switch to the sentence that names the requested hash; a
    // Failed message is shown unchanged.
    switch (failure.kind) {
    case Git::Failure::Kind::Failed:
        return failure.message;
    case Git::Failure::Kind::NoGit:
        return QStringLiteral("git was not found. Install git (sudo apt install git) to see commits.");
    case Git::Failure::Kind::CouldNotRun:
        break;
    }
    return QStringLiteral("Couldn't read ") + requestedSha + QStringLiteral(": ") + failure.message;
}

CommitPresentation::FileRow CommitPresentation::fileRow(const CommitDiff::File &file)
{
    using Status = CommitDiff::File::Status;
    FileRow row;
    row.letter = rawValue(file.status);
    switch (file.status) {
    case Status::Added: row.tint = ColorRole::SystemGreen; break;
    case Status::Modified: row.tint = ColorRole::SystemOrange; break;
    case Status::Deleted: row.tint = ColorRole::SystemRed; break;
    case Status::Renamed: row.tint = ColorRole::SystemPurple; break;
    }
    QStringView path = file.path;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // "src/a/b.cpp" gives name "b.cpp" and folder "src/a". Without a slash the index is -1, so the
    // whole path is the name; for "/b" it is 0 and the folder stays empty.
    const qsizetype slash = path.lastIndexOf(u'/');
    row.name = path.mid(slash + 1).toString();
    row.folder = slash > 0 ? path.left(slash).toString() : QString();
    row.toolTip = file.oldPath ? *file.oldPath + QStringLiteral(" \u2192 ") + file.path : file.path;
    row.binary = file.binary;
    if (!file.binary) {
        if (file.additions > 0)
            row.additions = u'+' + QString::number(file.additions);
        if (file.deletions > 0)
            row.deletions = u'-' + QString::number(file.deletions);
    }
    return row;
}

std::optional<int> CommitPresentation::dividerPosition(int splitHeight, qsizetype fileCount, int rowHeight)
{
    if (splitHeight <= kSplitHeightToPlace)
        return std::nullopt;
    // With 500 of height and rows of 24, 3 files give 88, 20 files are held to 200 and 1 file is
    // raised to 60. The minimum is applied last, so it also wins over the 0.4 share in a view
    // lower than 150.
    const double rows = double(fileCount) * rowHeight + kListPadding;
    return int(std::lround(std::max<double>(kDividerMinimum, std::min(kDividerShare * splitHeight, rows))));
}

} // namespace kestrune
