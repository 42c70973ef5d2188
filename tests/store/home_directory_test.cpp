#include "store/home_directory.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

#include <pwd.h>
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

} // namespace
} // namespace kestrune
