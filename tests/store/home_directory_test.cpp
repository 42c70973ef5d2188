#include "store/home_directory.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(HomeDirectory, StandardizesPaths)
{
    struct Case {
        const char *input;
        QString expected;
    };
    const Case cases[] = {
        {"/a/b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"~/x/", QDir::homePath() + "/x"},
        {"~", QDir::homePath()},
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

} // namespace
} // namespace kestrune
