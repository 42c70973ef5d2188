#include <QProcess>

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
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: kestrune-shot "))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("--session"))) << help.toStdString();
}

} // namespace
} // namespace kestrune
