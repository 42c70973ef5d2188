#include "../xvfb_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

struct AppRun {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString output;
    QString errors;
};

// The built program under the given variables and none of the session's display ones (its runtime folder holds
// the Wayland sockets).
AppRun runApp(const std::vector<std::pair<const char *, QString>> &variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    for (const auto &[name, value] : variables)
        environment.insert(QString::fromLatin1(name), value);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(KESTRUNE_APP), {});
    EXPECT_TRUE(app.waitForFinished(120000));
    return {app.exitStatus(), app.exitCode(), QString::fromUtf8(app.readAllStandardOutput()),
            QString::fromUtf8(app.readAllStandardError())};
}

// Without a display server that answers, the program says so in one line and ends: Qt's own abort gives
// advice about reinstalling that does not help.
TEST(AppCommand, SaysThatItNeedsAGraphicalSession)
{
    const QTemporaryDir runtime; // holds no compositor's socket
    const QString noServer = QStringLiteral(":4093");
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, QString>> variables;
        QString tried;
    };
    const Case cases[] = {
        {"nothing set", {}, "WAYLAND_DISPLAY is not set; DISPLAY is not set"},
        {"a stale WAYLAND_DISPLAY",
         {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime.path()}},
         "no Wayland compositor at " + runtime.path() + "/wayland-9; DISPLAY is not set"},
        {"a Wayland session without its compositor",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", runtime.path()}, {"DISPLAY", noServer}},
         "no Wayland compositor at " + runtime.path() + "/wayland-0; no X server at :4093"},
        {"xcb asked for, without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
        {"xcb asked for, with no X server", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", noServer}},
         "no X server at :4093"},
        {"wayland asked for, with no compositor",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime.path()}},
         "no Wayland compositor at " + runtime.path() + "/wayland-9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppRun run = runApp(c.variables);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.startsWith(
            QStringLiteral("kestrune: a graphical session (X11 or Wayland) is needed to show the window")))
            << run.errors.toStdString();
        EXPECT_TRUE(run.errors.endsWith(": " + c.tried + "\n")) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count(u'\n'), 1) << run.errors.toStdString();
    }
}

// A WAYLAND_DISPLAY left over from another session does not keep the program off a working X server.
TEST(AppCommand, StartsOnTheXServerWhenTheWaylandOneIsGone)
{
    const test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    const QTemporaryDir home;
    const QTemporaryDir runtime;
    const QString folder = home.filePath(QStringLiteral(".claude/projects/-tmp-demo"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile session(folder + QStringLiteral("/5e55a0a1-0000-4000-8000-000000000001.jsonl"));
    ASSERT_TRUE(session.open(QIODevice::WriteOnly));
    session.write(R"({"cwd":"/tmp/demo","sessionId":"5e55a0a1-0000-4000-8000-000000000001","type":"user",)"
                  R"("message":{"role":"user","content":"Hello"},"uuid":"u-1","timestamp":"2026-03-01T10:00:00.000Z"})"
                  "\n");
    session.close();
    const AppRun run = runApp({{"DISPLAY", QString::fromLatin1(server.display)},
                               {"WAYLAND_DISPLAY", "wayland-9"},
                               {"XDG_RUNTIME_DIR", runtime.path()},
                               {"KESTRUNE_HOME", home.path()},
                               {"KESTRUNE_STARTUP_PROBE", "1"},
                               {"LSAN_OPTIONS", "suppressions=" KESTRUNE_DESKTOP_LSAN_SUPPRESSIONS}});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("first-row-painted "))) << run.output.toStdString();
    EXPECT_FALSE(run.errors.contains(QStringLiteral("wl_display")) || run.errors.contains(QStringLiteral("plugin")))
        << "the compositor that is gone was tried: " << run.errors.toStdString();
}

// Without XDG_RUNTIME_DIR (a root shell, ssh, CI) Qt names the folder it takes instead at every start, which is
// information: it leaves under kestrune.start, shown only when asked for.
TEST(AppCommand, TellsOfTheRuntimeFolderQtTakesOnlyWhenAsked)
{
    const test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    const QTemporaryDir home;
    struct Case {
        const char *name;
        QString rules;
        bool told;
    };
    const Case cases[] = {
        {"by default", {}, false},
        {"with its information on", QStringLiteral("kestrune.start.info=true"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppRun run = runApp({{"DISPLAY", QString::fromLatin1(server.display)},
                                   {"KESTRUNE_HOME", home.path()},
                                   {"KESTRUNE_QUIT_AFTER_MS", "1000"},
                                   {"QT_LOGGING_RULES", c.rules},
                                   {"QT_MESSAGE_PATTERN", QStringLiteral("%{category}: %{message}")},
                                   {"LSAN_OPTIONS", "suppressions=" KESTRUNE_DESKTOP_LSAN_SUPPRESSIONS}});
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_EQ(run.errors.contains(QStringLiteral("XDG_RUNTIME_DIR")), c.told) << run.errors.toStdString();
        if (c.told)
            EXPECT_TRUE(run.errors.contains(QStringLiteral("kestrune.start: QStandardPaths: XDG_RUNTIME_DIR not set")))
                << run.errors.toStdString();
    }
}

// Changing the environment while another thread may read it is undefined behaviour, and Qt's own threads (the X
// connection's reader) run from the moment the application exists: the program changes its environment only
// before, also when it picks the platform for Qt, and not when it makes the formula typesetter. A library
// preloaded into it reports each change made with more than one thread.
TEST(AppCommand, ChangesItsEnvironmentOnlyBeforeItsThreadsStart)
{
    const test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << "Xvfb is needed (scripts/setup.sh installs it)";
    const QTemporaryDir home;
    const QTemporaryDir runtime;
    const AppRun run = runApp({{"DISPLAY", QString::fromLatin1(server.display)},
                               {"WAYLAND_DISPLAY", "wayland-9"}, // gone: the program picks xcb for Qt
                               {"XDG_RUNTIME_DIR", runtime.path()},
                               {"KESTRUNE_HOME", home.path()},
                               {"KESTRUNE_QUIT_AFTER_MS", "1000"},
                               {"LD_PRELOAD", KESTRUNE_ENVIRONMENT_PROBE},
                               {"LSAN_OPTIONS", "suppressions=" KESTRUNE_DESKTOP_LSAN_SUPPRESSIONS}});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(QStringLiteral("environment-probe:"))) << run.errors.toStdString();
}

} // namespace
} // namespace kestrune
