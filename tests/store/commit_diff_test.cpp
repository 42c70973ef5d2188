/*
 * Feeds small git patches to Git::parseUnifiedDiff and checks the files, statuses and numbered
 * lines that come back. One test covers what stands before the first hunk, the next the numbering
 * inside hunks, and a third takes malformed input, ending in random patches. describe() turns a
 * file's lines into strings so that whole hunks can be compared at once. The last two tests check
 * the status letters and the decoding of bytes to text on their own.
 */
#include "store/commit_diff.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrune {
namespace {

using File = CommitDiff::File;
using Line = CommitDiff::Line;
using Kind = Line::Kind;
using Status = File::Status;

// The lines of a file as "kind old new text", for compact comparisons.
std::vector<std::string> describe(const File &file)
{
    std::vector<std::string> result;
    for (const auto &line : file.lines) {
        // Indexed by the numeric value of the kind, so the letters must stay in the order in which
        // Kind declares its values: hunk header, added, removed, context, no-newline marker.
        const char *kinds = "harcn";
        std::string text(1, kinds[int(line.kind)]);
        text += ' ' + (line.oldNumber ? std::to_string(*line.oldNumber) : std::string("-"));
        text += ' ' + (line.newNumber ? std::to_string(*line.newNumber) : std::string("-"));
        text += ' ' + line.text.toStdString();
        result.push_back(text);
    }
    return result;
}

TEST(PatchParser, ReadsFileHeaders)
{
    struct Case {
        const char *name;
        QByteArray patch;
        QString path;
        // Set for renames only; a deleted file gives its name in path.
        std::optional<QString> oldPath;
        Status status;
        bool binary;
    };
    // Several rows name x in the diff --git line and another file in --- or +++, which shows that
    // those lines win over the guess from the first. Backslashes are written twice for C++, so the
    // octal row's patch holds \303\251, the bytes C3 A9, which become é only if the escapes are
    // undone before the UTF-8 is decoded. The row with the escaped backslash must give a real
    // backslash and a t, not a tab.
    const Case cases[] = {
        {"pure rename",
         "diff --git a/old name.txt b/new name.txt\nsimilarity index 100%\nrename from old name.txt\nrename to new name.txt\n",
         "new name.txt", QStringLiteral("old name.txt"), Status::Renamed, false},
        {"new file: path from +++ without b/",
         "diff --git a/x b/x\nnew file mode 100644\nindex 0000000..e69de29\n--- /dev/null\n+++ b/dir/new.txt\n",
         "dir/new.txt", std::nullopt, Status::Added, false},
        {"deleted file: path from --- without a/",
         "diff --git a/x b/x\ndeleted file mode 100644\n--- a/dir/gone.txt\n+++ /dev/null\n", "dir/gone.txt",
         std::nullopt, Status::Deleted, false},
        {"binary change", "diff --git a/img.png b/img.png\nindex 1..2 100644\nBinary files a/img.png and b/img.png differ\n",
         "img.png", std::nullopt, Status::Modified, true},
        {"mode change only, spaces in the name", "diff --git a/my file b/my file\nold mode 100644\nnew mode 100755\n",
         "my file", std::nullopt, Status::Modified, false},
        {"git's tab after a name with a space", "diff --git a/a b b/a b\n--- a/a b\t\n+++ b/a b\t\n", "a b", std::nullopt,
         Status::Modified, false},
        {"quoted names with C escapes", "diff --git \"a/t\\tab\" \"b/t\\tab\"\n+++ \"b/t\\tab\"\n", "t\tab", std::nullopt,
         Status::Modified, false},
        {"header only, quoted name with a quote and a space",
         "diff --git \"a/say \\\"hi\\\" \" \"b/say \\\"hi\\\" \"\nBinary files differ\n", "say \"hi\" ", std::nullopt,
         Status::Modified, true},
        {"octal escapes are UTF-8 bytes", "diff --git a/x b/x\n+++ \"b/caf\\303\\251\\n\"\n", QStringLiteral(u"café\n"),
         std::nullopt, Status::Modified, false},
        {"an escaped backslash before t", "diff --git a/x b/x\n+++ \"b/a\\\\tb\"\n", "a\\tb", std::nullopt,
         Status::Modified, false},
        {"an unknown escape stays", "diff --git a/x b/x\n+++ \"b/a\\qb\"\n", "a\\qb", std::nullopt, Status::Modified, false},
        {"rename with quoted names", "diff --git \"a/o\\tld\" b/new\nrename from \"o\\tld\"\nrename to new\n", "new",
         QStringLiteral("o\tld"), Status::Renamed, false},
        {"a name that is not UTF-8 reads as Latin-1", "diff --git a/x b/x\n+++ b/caf\xe9\n", QStringLiteral(u"café"),
         std::nullopt, Status::Modified, false},
        {"header guess without b/ takes the last word", "diff --git a/x b/longer\n", "longer", std::nullopt,
         Status::Modified, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = Git::parseUnifiedDiff(c.patch);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path, c.path);
        EXPECT_EQ(files[0].oldPath, c.oldPath);
        EXPECT_EQ(files[0].status, c.status);
        EXPECT_EQ(files[0].binary, c.binary);
        EXPECT_TRUE(files[0].lines.empty());
        EXPECT_EQ(files[0].additions + files[0].deletions, 0);
    }
}

TEST(PatchParser, NumbersHunkLines)
{
    // Inside a hunk the first character decides: "--- looks like a header" is a removed line whose
    // text begins with two dashes. Context advances both counters, a removal the old one and an
    // addition the new one, so after keep at 10 the changes take 11 and 12 on their own sides. The
    // no-newline marker has no number and advances neither. A range may leave out its count, as
    // -20 does.
    const QByteArray patch = "diff --git a/f b/f\n"
                             "index 1..2 100644\n"
                             "--- a/f\n"
                             "+++ b/f\n"
                             "@@ -10,4 +10,4 @@ int main()\n"
                             " keep\n"
                             "--- looks like a header\n"
                             "+++ looks like a header\n"
                             "-last\n"
                             "\\ No newline at end of file\n"
                             "+last\n"
                             "@@ -20 +20,2 @@\n"
                             " tail\n"
                             "+more\n"
                             "diff --git a/new b/new\n"
                             "new file mode 100644\n"
                             "--- /dev/null\n"
                             "+++ b/new\n"
                             "@@ -0,0 +1,3 @@\n"
                             "+a\n"
                             "+\n"
                             "+c\n";
    const auto files = Git::parseUnifiedDiff(patch);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "f");
    EXPECT_EQ(files[0].additions, 3);
    EXPECT_EQ(files[0].deletions, 2);
    EXPECT_EQ(describe(files[0]), (std::vector<std::string>{
                                      "h - - @@ -10,4 +10,4 @@ int main()",
                                      "c 10 10  keep",
                                      "r 11 - --- looks like a header",
                                      "a - 11 +++ looks like a header",
                                      "r 12 - -last",
                                      "n - - \\ No newline at end of file",
                                      "a - 12 +last",
                                      "h - - @@ -20 +20,2 @@",
                                      "c 20 20  tail",
                                      "a - 21 +more",
                                  }));
    EXPECT_EQ(files[1].status, Status::Added);
    EXPECT_EQ(describe(files[1]), (std::vector<std::string>{"h - - @@ -0,0 +1,3 @@", "a - 1 +a", "a - 2 +", "a - 3 +c"}));

    // Windows line ends read the same; a cut output keeps what arrived.
    QByteArray crlf = patch;
    crlf.replace("\n", "\r\n");
    EXPECT_EQ(Git::parseUnifiedDiff(crlf), files);
    // The cut falls just before +more, so the first file loses one line of ten and one addition of
    // three, and the second file never appears.
    const auto cut = Git::parseUnifiedDiff(patch.left(patch.indexOf("+more")));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].lines.size(), 9u);
    EXPECT_EQ(cut[0].additions, 2);
}

TEST(PatchParser, ToleratesOddInput)
{
    EXPECT_TRUE(Git::parseUnifiedDiff("").empty());
    // A hunk before any diff --git line has no file to belong to and is dropped.
    EXPECT_TRUE(Git::parseUnifiedDiff("@@ -1 +1 @@\n+orphan line\n").empty());

    // Unreadable ranges count from 1; numbers that do not fit start at 1, counting saturates.
    const auto files = Git::parseUnifiedDiff("diff --git a/f b/f\n@@ -x +\xd9\xa3 @@\n+a\n"
                                             "@@ -99999999999999999999 +9223372036854775807 @@\n+b\n+c\n-d\n"
                                             "garbage inside a hunk\n\n");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(describe(files[0]), (std::vector<std::string>{
                                      "h - - @@ -x +\xd9\xa3 @@",
                                      "a - 1 +a",
                                      "h - - @@ -99999999999999999999 +9223372036854775807 @@",
                                      "a - 9223372036854775807 +b",
                                      "a - 9223372036854775807 +c",
                                      "r 1 - -d",
                                  }));

    // Random bytes shaped like patches: no crash, no hang (the sanitizer build checks the reads).
    const char *const pieces[] = {"diff --git ", "\"a/", "\\", "\"", " b/", "@@ -", "+", "-", " ", "\r",
                                  "\n", "rename from ", "+++ ", "--- ", "\xff", "1", ",", "Binary files "};
    // The fixed seed gives the same patches in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        QByteArray patch;
        const auto length = random() % 40;
        for (unsigned i = 0; i < length; ++i)
            patch += pieces[random() % std::size(pieces)];
        for (const auto &file : Git::parseUnifiedDiff(patch))
            EXPECT_GE(file.additions + file.deletions, 0);
    }
}

TEST(CommitDiffStatus, RawValues)
{
    for (const auto status : {Status::Added, Status::Modified, Status::Deleted, Status::Renamed})
        EXPECT_EQ(commitFileStatusFromRaw(rawValue(status)), status);
    // Reading back what was written would also hold with other letters; this pins the letter
    // itself.
    EXPECT_EQ(rawValue(Status::Renamed), u'R');
    // git's letter for a copy has no status here, and the letters are case-sensitive.
    EXPECT_EQ(commitFileStatusFromRaw(u'C'), std::nullopt);
    EXPECT_EQ(commitFileStatusFromRaw(u'a'), std::nullopt);
}

TEST(GitText, DecodesUtf8ElseLatin1)
{
    EXPECT_EQ(Git::decodeText("plain"), "plain");
    EXPECT_EQ(Git::decodeText("caf\xc3\xa9"), QStringLiteral(u"café"));
    // A lone E9 starts a UTF-8 sequence that is never completed, so the whole text is read as
    // Latin-1, where E9 is é. UTF-8 has to be tried first, because C3 A9 in the check above would
    // be two characters in Latin-1.
    EXPECT_EQ(Git::decodeText("caf\xe9"), QStringLiteral(u"café"));
    // The byte order mark is kept as a character, not stripped.
    EXPECT_EQ(Git::decodeText("\xef\xbb\xbfx"), QStringLiteral(u"\uFEFFx"));
}

} // namespace
} // namespace kestrune
