#include "store/cache_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrune {
namespace {

TEST(CacheFolder, LocationFollowsTheEnvironment)
{
    struct Case {
        const char *name;
        bool testing;
        bool overridden;
        QString xdg;
        QString home;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"cache home", false, false, "/c", "/h", QStringLiteral("/c/kestrune")},
        {"trailing slashes dropped", false, false, "/c//", "/h", QStringLiteral("/c/kestrune")},
        {"default cache", false, false, "", "/h", QStringLiteral("/h/.cache/kestrune")},
        {"relative cache home ignored", false, false, "c", "/h", QStringLiteral("/h/.cache/kestrune")},
        {"no absolute home", false, false, "", "h", std::nullopt},
        {"under tests", true, false, "/c", "/h", std::nullopt},
        {"home overridden", false, true, "/c", "/h", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CacheFolder::pathFor(c.testing, c.overridden, c.xdg, c.home), c.expected);
    }
    // This process runs under tests: the user's cache is out of reach.
    EXPECT_EQ(CacheFolder::path(), std::nullopt);
}

mode_t modeOf(const QString &path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// A permissive umask must not leave the folders readable by others.
class PrivateFolder : public testing::Test {
protected:
    void SetUp() override { m_oldMask = ::umask(0); }
    void TearDown() override { ::umask(m_oldMask); }

    QTemporaryDir m_root;
    mode_t m_oldMask = 0;
};

TEST_F(PrivateFolder, CreatesAndTightensOnlyWhatIsOurs)
{
    const QString nested = m_root.filePath("a/b/kestrune");
    ASSERT_TRUE(CacheFolder::ensurePrivate(nested));
    EXPECT_EQ(modeOf(m_root.filePath("a")), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(nested).constData(), 0755), 0);
    ASSERT_TRUE(CacheFolder::ensurePrivate(nested));
    EXPECT_EQ(modeOf(nested), 0700u);

    // A shared sticky folder is used as it is.
    const QString shared = m_root.filePath("shared");
    ASSERT_TRUE(QDir(m_root.path()).mkdir("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    EXPECT_TRUE(CacheFolder::ensurePrivate(shared));
    EXPECT_EQ(modeOf(shared), 01777u);

    // A file or a link where the folder should be is refused, and a folder cannot be made below a file.
    const QString file = m_root.filePath("file");
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    created.close();
    EXPECT_FALSE(CacheFolder::ensurePrivate(file));
    EXPECT_FALSE(CacheFolder::ensurePrivate(file + "/kestrune"));
    const QString link = m_root.filePath("link");
    ASSERT_TRUE(QFile::link(nested, link));
    EXPECT_FALSE(CacheFolder::ensurePrivate(link));
}

} // namespace
} // namespace kestrune
