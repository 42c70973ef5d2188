#include "base/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QString fileName() const { return m_folder.filePath(QStringLiteral("Kestrune.json")); }

    void writeFile(const QByteArray &bytes) const
    {
        QFile file(fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readFile() const
    {
        QFile file(fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_folder;
};

TEST_F(UserDefaultsTest, ValuesReadBackWithTheirTypesInAFreshInstance)
{
    {
        UserDefaults defaults(fileName());
        defaults.setStringList(QStringLiteral("one"), {QStringLiteral("aider")});
        defaults.setStringList(QStringLiteral("none"), {});
        defaults.setBoolean(QStringLiteral("flag"), true);
        defaults.setInteger(QStringLiteral("mode"), 0);
        defaults.setNumber(QStringLiteral("size"), 14.5);
        defaults.setString(QStringLiteral("family"), QStringLiteral("true"));
    }
    // On disk, the one-element list is still a JSON array, not a bare string.
    const QJsonObject stored = QJsonDocument::fromJson(readFile()).object();
    EXPECT_TRUE(stored.value(QStringLiteral("one")).isArray());
    EXPECT_TRUE(stored.value(QStringLiteral("flag")).isBool());

    const UserDefaults reread(fileName());
    EXPECT_EQ(reread.stringList(QStringLiteral("one")), QStringList{QStringLiteral("aider")});
    EXPECT_EQ(reread.stringList(QStringLiteral("none")), QStringList());
    EXPECT_EQ(reread.boolean(QStringLiteral("flag")), true);
    EXPECT_EQ(reread.integer(QStringLiteral("mode")), 0);
    EXPECT_EQ(reread.number(QStringLiteral("size")), 14.5);
    // A string that looks like a boolean stays a string.
    EXPECT_EQ(reread.string(QStringLiteral("family")), QStringLiteral("true"));
    EXPECT_EQ(reread.boolean(QStringLiteral("family")), std::nullopt);
}

TEST_F(UserDefaultsTest, AValueOfAnotherTypeReadsAsAbsent)
{
    writeFile(R"({"text": "claude", "mixed": ["claude", 3], "integral": 2.0, "fraction": 1.5,
                  "count": 7, "flag": false, "object": {"a": 1}})");
    const UserDefaults defaults(fileName());
    const QString text = QStringLiteral("text");
    const QString mixed = QStringLiteral("mixed");

    EXPECT_EQ(defaults.stringList(text), std::nullopt); // a string is not a list of strings
    EXPECT_EQ(defaults.stringList(mixed), std::nullopt);
    EXPECT_EQ(defaults.stringList(QStringLiteral("missing")), std::nullopt);
    EXPECT_EQ(defaults.integer(QStringLiteral("integral")), 2);
    EXPECT_EQ(defaults.integer(QStringLiteral("fraction")), std::nullopt);
    EXPECT_EQ(defaults.integer(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(defaults.number(QStringLiteral("count")), 7.0);
    EXPECT_EQ(defaults.number(text), std::nullopt);
    EXPECT_EQ(defaults.boolean(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(defaults.string(QStringLiteral("object")), std::nullopt);
    EXPECT_TRUE(defaults.contains(QStringLiteral("object")));
}

TEST_F(UserDefaultsTest, RemovingAKeyReachesTheFile)
{
    UserDefaults defaults(fileName());
    defaults.setString(QStringLiteral("family"), QStringLiteral("openSans"));
    defaults.remove(QStringLiteral("family"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("family")));
    EXPECT_FALSE(UserDefaults(fileName()).contains(QStringLiteral("family")));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptBeforeItIsReplaced)
{
    const QByteArray damaged = "{\"sidebarMode\": 0, \"chatFontSize\": 16,";
    writeFile(damaged);
    {
        UserDefaults defaults(fileName());
        EXPECT_EQ(defaults.integer(QStringLiteral("sidebarMode")), std::nullopt);
        defaults.setInteger(QStringLiteral("sidebarMode"), 1);
    }
    EXPECT_EQ(UserDefaults(fileName()).integer(QStringLiteral("sidebarMode")), 1);
    // The user's other values survive in the copy, to be repaired by hand.
    QFile copy(fileName() + QStringLiteral(".damaged"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), damaged);
}

TEST(UserDefaults, TestsNeverTouchTheUsersSettings)
{
    ASSERT_EQ(qEnvironmentVariable("KESTRUNE_TESTING"), QStringLiteral("1"));
    const QString file = UserDefaults::standard().fileName();
    EXPECT_TRUE(file.startsWith(QDir::tempPath() + u'/')) << file.toStdString();
    EXPECT_FALSE(file.contains(QStringLiteral("/.config/"))) << file.toStdString();
    // The folder handed to the tests to remove is the settings' own, not the temporary folder it lies in.
    const QString folder = UserDefaults::standard().testingFolder();
    EXPECT_EQ(QFileInfo(file).path(), folder);
    EXPECT_EQ(QFileInfo(folder).path(), QDir::tempPath());
}

// Without its folder the settings would have no file, and a test that removes the settings' folder would remove
// the folder it runs in: the tests stop there instead, saying why.
TEST(UserDefaultsDeathTest, UnderTestsStopsWhenItCannotMakeItsFolder)
{
    // The settings are made once per process: they are made in a child of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qputenv("TMPDIR", "/dev/null"); // not a folder, so that no folder can be made in it
            (void)UserDefaults::standard();
        },
        "Cannot make the settings' temporary folder in /dev/null");
}

} // namespace
} // namespace kestrune
