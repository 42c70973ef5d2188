/*
 * Checks that flattened agent folder names turn back into project paths, and that the projects of
 * a home folder are gathered from the folders agents keep there. Decoding depends on what exists
 * on the disk, so the tests build real folders and files in temporary directories first.
 * flattened() makes the names to decode, and naiveReading() gives the answer expected when nothing
 * on the disk matches.
 */
#include "store/known_project_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// How the agents flatten a project path into one folder name.
QString flattened(const QString &path)
{
    return QString(path).replace(u'/', u'-');
}

// Puts a slash in place of the first character and of every later dash: "-a-b-c" gives "/a/b/c". A
// dash that belonged to a name is lost, so "-my-app" gives "/my/app".
QString naiveReading(const QString &name)
{
    return u'/' + name.mid(1).replace(u'-', u'/');
}

void makeFolder(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << qPrintable(path);
}

// Leaves an empty file. Its parent folder must exist already, since opening a file does not create
// one.
void makeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
}

// The temporary folder's own name holds a "-", so every case also decodes a dashed component on the way.
TEST(KnownProjectPaths, DecodesFolderNamesAgainstTheDisk)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString base = root.path();
    makeFolder(base + "/dash/me/my-app");
    makeFolder(base + "/slash/me/my/app");
    // This folder and the next flatten to the same name, ending in "-both-my-app", so the disk
    // alone cannot settle which one is meant.
    makeFolder(base + "/both/my-app");
    makeFolder(base + "/both/my/app");
    makeFolder(base + "/double--dash");
    makeFile(base + "/notes-v2.txt");

    struct Case {
        const char *name;
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {"dash kept where only the dashed folder exists", base + "/dash/me/my-app", base + "/dash/me/my-app"},
        {"slash reading", base + "/slash/me/my/app", base + "/slash/me/my/app"},
        {"slash reading wins when both exist", base + "/both/my-app", base + "/both/my/app"},
        {"empty parts between two dashes", base + "/double--dash", base + "/double--dash"},
        {"a file counts", base + "/notes-v2.txt", base + "/notes-v2.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KnownProjectPaths::decodeFolderName(flattened(c.path)), c.expected);
    }

    // Nothing matches: every dash reads as a slash, even where a prefix exists.
    const QString missing = flattened(base + "/dash/me/no-such-app");
    EXPECT_EQ(KnownProjectPaths::decodeFolderName(missing), naiveReading(missing));
    EXPECT_EQ(KnownProjectPaths::decodeFolderName("-kestrune-test-a-b"), "/kestrune/test/a/b");
    EXPECT_EQ(KnownProjectPaths::decodeFolderName(""), "/");
}

TEST(KnownProjectPaths, AllOfAHomeWithoutAgentFoldersIsTheHomeItself)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    EXPECT_EQ(KnownProjectPaths::all(home.path()), QSet<QString>{home.path()});
}

TEST(KnownProjectPaths, AllCollectsEveryAgentsProjects)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString base = home.path();
    const QString projectA = base + "/work/proj-a";
    const QString projectB = base + "/work/b";
    // Has to exist before the lookup: without it the dash in "proj-a" would read as a slash.
    makeFolder(projectA);
    makeFolder(projectB);

    makeFolder(base + "/.claude/projects/" + flattened(projectA));
    // Neither this entry nor the next may add a project: one lacks the leading dash of a flattened
    // absolute path, the other starts with a dot.
    makeFolder(base + "/.claude/projects/ignored");
    makeFile(base + "/.claude/projects/.hidden");
    makeFolder(base + "/.qwen/projects/" + flattened(projectA)); // the same project twice
    makeFile(base + "/.qwen/projects/" + flattened(projectB));   // a file entry counts too
    // These names are percent-encoded, so they decode without a look at the disk: "%2Fsrv%2Fapp"
    // is "/srv/app". The last six must add nothing: one is a relative path, two have broken
    // escapes, two decode to invalid UTF-8 and one holds a NUL.
    for (const char *name : {"%2Fsrv%2Fapp", "%2Fcaf%C3%A9", "relative%2Fpath", "%2Fbad%zz", "%2Ftrailing%2",
                             "%2Fnot-utf8%FF", "%2Fsurrogate%ED%A0%80", "%2Fnul%00x"})
        makeFolder(base + "/.grok/sessions/" + name);

    const QSet<QString> expected{base, projectA, projectB, "/srv/app", QString::fromUtf8("/caf\xc3\xa9")};
    EXPECT_EQ(KnownProjectPaths::all(base), expected);
}

} // namespace
} // namespace kestrune
