#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(ShotCommand, HelpNamesTheProgram)
{
    QProcess shot;
    shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--help")});
    ASSERT_TRUE(shot.waitForFinished(30000));
    EXPECT_EQ(shot.exitCode(), 0);
    const QString help = QString::fromUtf8(shot.readAllStandardOutput());
    const QString usage = help.section(u'\n', 0, 0);
    EXPECT_EQ(usage, QStringLiteral("Usage: kestrune-shot [options]")) << "the hash belongs to --commit alone";
    EXPECT_TRUE(help.contains(QStringLiteral("--session"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("--commit <REPO>"))) << help.toStdString();
}

TEST(ShotCommand, AnArgumentWithoutItsOptionIsRefused)
{
    QProcess shot;
    shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--home"), QStringLiteral("/nowhere"),
                                               QStringLiteral("stray"), QStringLiteral("--out"), QStringLiteral("x.png")});
    ASSERT_TRUE(shot.waitForFinished(30000));
    EXPECT_NE(shot.exitCode(), 0);
    EXPECT_TRUE(shot.readAllStandardError().contains("stray"));
}

TEST(ShotCommand, FailsWhenTheCommitDoesNotLoad)
{
    const QTemporaryDir folder; // no repository
    QProcess shot;
    shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--commit"), folder.path(), QStringLiteral("abcdef1"),
                                               QStringLiteral("--out"), folder.filePath(QStringLiteral("shot.png"))});
    ASSERT_TRUE(shot.waitForFinished(120000));
    EXPECT_NE(shot.exitCode(), 0);
    const QString errors = QString::fromUtf8(shot.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("the commit did not load: "))) << errors.toStdString();
}

} // namespace
} // namespace kestrune
