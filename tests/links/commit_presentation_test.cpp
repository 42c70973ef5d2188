/*
 * Compares the texts, tints and sizes derived from a CommitDiff with exact expected values. The
 * diffs and failures are built in place, so no repository is needed. Where a test uses a table,
 * every case is independent and runs through the same call, so a new rule can be covered by adding
 * a row.
 */
#include "links/commit_presentation.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Status = CommitDiff::File::Status;

// Leaves status, oldPath and binary at their defaults. The plain src/x.c row below depends on
// that: with the default status it must get the letter M.
CommitDiff::File changed(const QString &path, qint64 additions, qint64 deletions)
{
    CommitDiff::File file;
    file.path = path;
    file.additions = additions;
    file.deletions = deletions;
    return file;
}

TEST(CommitPresentation, Summary)
{
    struct Case {
        std::vector<CommitDiff::File> files;
        bool truncated;
        const char *expected;
    };
    // The totals are sums over the files: 10 + 2 + 0 = 12 added and 1 + 3 + 0 = 4 removed. Only a
    // count of one takes the singular, and zero totals are still printed here.
    const Case cases[] = {
        {{}, false, "0 FILES CHANGED  +0 -0"},
        {{changed("a", 0, 7)}, true, "1 FILE CHANGED  +0 -7  (first 8 MB)"},
        {{changed("a", 10, 1), changed("b", 2, 3), changed("c", 0, 0)}, false, "3 FILES CHANGED  +12 -4"},
    };
    for (const auto &c : cases) {
        CommitDiff diff;
        diff.files = c.files;
        diff.truncated = c.truncated;
        EXPECT_EQ(CommitPresentation::summary(diff), QString::fromUtf8(c.expected));
    }
}

TEST(CommitPresentation, HeaderAndErrorTexts)
{
    CommitDiff diff;
    diff.author = QStringLiteral("Ada Lovelace");
    EXPECT_EQ(CommitPresentation::meta(diff), "Ada Lovelace");
    // Only the separator and the presence of something after it are checked, so the test does not
    // depend on how the date is written out.
    diff.date = Date(1'700'000'000);
    EXPECT_TRUE(CommitPresentation::meta(diff).startsWith(QStringLiteral("Ada Lovelace \u00B7 ")));
    EXPECT_GT(CommitPresentation::meta(diff).size(), QStringLiteral("Ada Lovelace \u00B7 ").size());

    // Twenty characters are cut to the first ten, while a shorter id comes back unchanged and is
    // not padded.
    EXPECT_EQ(CommitPresentation::shortSha(QStringLiteral("0123456789abcdef0123")), "0123456789");
    EXPECT_EQ(CommitPresentation::shortSha(QStringLiteral("abc1234")), "abc1234");

    const auto sha = QStringLiteral("c0ffee1");
    EXPECT_EQ(CommitPresentation::errorText(Git::Failure::noGit(), sha),
              "git was not found. Install git (sudo apt install git) to see commits.");
    EXPECT_EQ(CommitPresentation::errorText(Git::Failure::failed(QStringLiteral("c0ffee1 is not a commit in ~/src")), sha),
              "c0ffee1 is not a commit in ~/src");
    // This failure carries only a reason, so the sha passed in completes the sentence. The text of
    // failed() above already names the commit and gets no prefix.
    EXPECT_EQ(CommitPresentation::errorText(Git::Failure::couldNotRun(QStringLiteral("Permission denied")), sha),
              "Couldn't read c0ffee1: Permission denied");
}

TEST(CommitPresentation, FileRows)
{
    auto renamed = changed(QStringLiteral("docs/b.md"), 0, 0);
    renamed.status = Status::Renamed;
    renamed.oldPath = QStringLiteral("docs/a.md");
    // The counts 3 and 1 are set on purpose: the expected row has both texts empty, so binary has
    // to win over counts that are present.
    auto binary = changed(QStringLiteral("logo.png"), 3, 1);
    binary.binary = true;
    binary.status = Status::Added;
    auto deleted = changed(QStringLiteral("a/b/c.txt"), 0, 2);
    deleted.status = Status::Deleted;

    struct Case {
        CommitDiff::File file;
        CommitPresentation::FileRow expected;
    };
    // A count of zero gives an empty text instead of "+0" or "-0". A file at the top level has an
    // empty folder, and only the rename shows two paths in its tooltip.
    const Case cases[] = {
        {renamed, {u'R', ColorRole::SystemPurple, "b.md", "docs", QStringLiteral("docs/a.md \u2192 docs/b.md"), "", "", false}},
        {binary, {u'A', ColorRole::SystemGreen, "logo.png", "", "logo.png", "", "", true}},
        {changed(QStringLiteral("src/x.c"), 5, 0), {u'M', ColorRole::SystemOrange, "x.c", "src", "src/x.c", "+5", "", false}},
        {deleted, {u'D', ColorRole::SystemRed, "c.txt", "a/b", "a/b/c.txt", "", "-2", false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.path.toStdString());
        const auto row = CommitPresentation::fileRow(c.file);
        EXPECT_EQ(row.letter, c.expected.letter);
        EXPECT_EQ(row.tint, c.expected.tint);
        EXPECT_EQ(row.name, c.expected.name);
        EXPECT_EQ(row.folder, c.expected.folder);
        EXPECT_EQ(row.toolTip, c.expected.toolTip);
        EXPECT_EQ(row.additions, c.expected.additions);
        EXPECT_EQ(row.deletions, c.expected.deletions);
        EXPECT_EQ(row.binary, c.expected.binary);
    }
}

TEST(CommitPresentation, DividerWaitsForRoomThenFitsTheList)
{
    struct Case {
        int height;
        qsizetype files;
        std::optional<int> expected;
    };
    // At height 120 there is no position yet, at 121 there is. Five rows of 22 make 110, and the
    // expected 126 adds 16; one row would make 38 and is raised to 60. Two hundred files are held
    // to 200 at height 500.
    const Case cases[] = {
        {100, 5, std::nullopt}, {120, 5, std::nullopt}, {500, 200, 200}, {500, 1, 60}, {500, 5, 126}, {121, 0, 60},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CommitPresentation::dividerPosition(c.height, c.files, 22), c.expected) << c.height << " " << c.files;
}

} // namespace
} // namespace kestrune
