#include "store/home_directory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

// "~" stands for the user database's home, which need not be $HOME.
QString userDatabaseHome()
{
    const passwd *entry = getpwuid(getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QDir::homePath();
}

TEST(HomeDirectory, StandardizesPaths)
{
    struct Case {
        const char *input;
        QString expected;
    };
    const Case cases[] = {
        {"/a/b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"~/x/", userDatabaseHome() + "/x"},
        {"~", userDatabaseHome()},
        {"/", "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HomeDirectory::standardizePath(QString::fromUtf8(c.input)), c.expected) << c.input;
}

TEST(HomeDirectory, PathIsAbsoluteAndStable)
{
    const QString &first = HomeDirectory::path();
    EXPECT_TRUE(first.startsWith(u'/'));
    EXPECT_EQ(&first, &HomeDirectory::path());
    if (qEnvironmentVariableIsEmpty("KESTRUNE_HOME")) {
        EXPECT_FALSE(HomeDirectory::override());
    }
}

// A user database entry may end in "/": the folder caches would then hold keys with "//" that no watcher
// path ever matches.
TEST(HomeDirectory, HomeFolderIsStandardisedWhateverItsSource)
{
    EXPECT_EQ(HomeDirectory::homeFolder(std::nullopt, QStringLiteral("/home/mel/")), QStringLiteral("/home/mel"));
    EXPECT_EQ(HomeDirectory::homeFolder(std::nullopt, QStringLiteral("/home//mel/.")), QStringLiteral("/home/mel"));
    EXPECT_EQ(HomeDirectory::homeFolder(QStringLiteral("/srv/copy"), QStringLiteral("/home/mel/")),
              QStringLiteral("/srv/copy"));
}

// The two values are fixed on first use, so each setting is read in a fresh process.
TEST(HomeDirectory, OverrideFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitsWith = [](const char *value, const QString &expected) {
        setenv("KESTRUNE_HOME", value, 1);
        const auto &override = HomeDirectory::override();
        const bool matches = expected.isEmpty() ? !override && HomeDirectory::path() == userDatabaseHome()
                                                : override == expected && HomeDirectory::path() == expected;
        std::exit(matches ? 0 : 1);
    };
    EXPECT_EXIT(exitsWith("", QString()), testing::ExitedWithCode(0), "") << "empty is unset";
    EXPECT_EXIT(exitsWith("~/elsewhere/", userDatabaseHome() + "/elsewhere"), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitsWith("/srv/./homes/../copy/", "/srv/copy"), testing::ExitedWithCode(0), "");
}

// A path that is not valid UTF-8 has no text that opens it: decoded, it names another folder or none. It is
// refused for what it is, with the odd byte escaped, and not as a missing folder.
TEST(HomeDirectory, SaysWhyAFolderCannotBeReadAsTheHome)
{
    const QTemporaryDir folder;
    const QByteArray odd = QFile::encodeName(folder.path()) + "/h\xff";
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    struct Case {
        const char *name;
        QByteArray path;
        Result<QString, QString> expected;
    };
    const Case cases[] = {
        {"a folder", QFile::encodeName(folder.path()) + "/./", folder.path()},
        {"a tilde", "~", userDatabaseHome()},
        {"a path that is not UTF-8", odd + '/',
         Failure{"the home folder " + folder.path() + "/h\\xff cannot be read: its path is not valid UTF-8"}},
        {"a missing folder", QFile::encodeName(folder.path()) + "/missing",
         Failure{"the home folder " + folder.path() + "/missing does not exist or is not a folder"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = HomeDirectory::existingFolder(c.path);
        ASSERT_EQ(bool(found), bool(c.expected));
        EXPECT_EQ((found ? *found : found.error()).toStdString(),
                  (c.expected ? *c.expected : c.expected.error()).toStdString());
    }
    // The folder's removal walks names as text and would leave it behind.
    EXPECT_EQ(::rmdir(odd.constData()), 0);
}

// The window and the tools say why they read nothing: KESTRUNE_HOME is read once, so in a fresh process.
TEST(HomeDirectory, TheHomeInEffectSaysWhyItCannotBeRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitsWith = [](const char *value, const QString &expected) {
        setenv("KESTRUNE_HOME", value, 1);
        const auto home = HomeDirectory::existingPath();
        std::exit(!home && home.error() == expected ? 0 : 1);
    };
    EXPECT_EXIT(exitsWith("/nowhere/h\xff", "the home folder /nowhere/h\\xff cannot be read: its path is not valid UTF-8"),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitsWith("/nowhere/h", "the home folder /nowhere/h does not exist or is not a folder"),
                testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
