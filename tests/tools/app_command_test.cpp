#include <QProcess>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(AppCommand, SaysThatItNeedsAGraphicalSession)
{
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(KESTRUNE_APP), {});
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(errors.startsWith(QStringLiteral("kestrune: a graphical session is needed"))) << errors.toStdString();
}

} // namespace
} // namespace kestrune
