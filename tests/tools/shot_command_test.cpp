/*
 * Starts the built kestrune-shot as a separate process and checks its exit code, its output and
 * whether a picture was saved. The early tests cover the command line: the help text, a stray
 * argument and a home that is no folder, where the dump tool has to answer alike. The later ones
 * go as far as showing a window or loading a commit, and check that standard error holds only what
 * it should. Pictures go to temporary folders that are removed with the test.
 */
#include "fixture_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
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
    // Only the first line is taken, and it is compared whole, so a positional argument listed
    // after [options] would fail the test.
    const QString usage = help.section(u'\n', 0, 0);
    EXPECT_EQ(usage, QStringLiteral("Usage: kestrune-shot [options]")) << "the hash belongs to --commit alone";
    EXPECT_TRUE(help.contains(QStringLiteral("--session"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("--commit <REPO>"))) << help.toStdString();
    EXPECT_FALSE(help.contains(QStringLiteral("--help-all"))) << "Qt's own options are refused";
}

TEST(ShotCommand, AnArgumentWithoutItsOptionIsRefused)
{
    QProcess shot;
    // "stray" stands between two complete pairs of option and value, so it can belong to neither.
    shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--home"), QStringLiteral("/nowhere"),
                                               QStringLiteral("stray"), QStringLiteral("--out"), QStringLiteral("x.png")});
    ASSERT_TRUE(shot.waitForFinished(30000));
    EXPECT_NE(shot.exitCode(), 0);
    EXPECT_TRUE(shot.readAllStandardError().contains("stray"));
}

// A mistyped --home would otherwise show an empty window, as if that home held no session.
TEST(ShotCommand, RefusesAHomeThatIsNotAFolderAsTheDumpDoes)
{
    const QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    // Opening the temporary QFile creates an empty file, which is closed again at the end of the
    // statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QString out = folder.filePath(QStringLiteral("shot.png"));
    struct Case {
        const char *program;
        const char *name;
        QStringList modeArguments;
    };
    // Both programs have to give the same message apart from their name. Only the shot needs a
    // mode argument, the picture to write; the dump runs with --home alone.
    const Case tools[] = {
        {KESTRUNE_SHOT, "kestrune-shot", {QStringLiteral("--out"), out}},
        {KESTRUNE_DUMP, "kestrune-dump", {}},
    };
    for (const auto &tool : tools) {
        // One path where nothing exists and one that is a plain file: with two tools that makes
        // four runs, all expecting the same wording.
        for (const QString &home : {folder.filePath(QStringLiteral("missing")), file}) {
            SCOPED_TRACE(tool.modeArguments.join(u' ').toStdString() + " --home " + home.toStdString());
            QProcess run;
            run.start(QString::fromUtf8(tool.program), QStringList{QStringLiteral("--home"), home} + tool.modeArguments);
            ASSERT_TRUE(run.waitForFinished(60000));
            EXPECT_EQ(run.exitCode(), 1);
            // Compared as a whole, so any further line on standard error fails too. The
            // two-argument arg() fills both places in one pass, and a percent sign in the path is
            // not taken for a place marker.
            EXPECT_EQ(run.readAllStandardError().toStdString(),
                      QStringLiteral("%1: the home folder %2 does not exist or is not a folder\n")
                          .arg(QLatin1String(tool.name), home)
                          .toStdString());
            // remove() returns true only if it deleted a file, so this shows that no picture was
            // saved and leaves none behind for the next run.
            EXPECT_FALSE(QFile::remove(out)) << "a shot was saved";
        }
    }
}

// What Qt says of the offscreen windows follows the program's logging rules: a shot that is saved says nothing,
// unless the rules ask for it.
TEST(ShotCommand, ASavedShotSaysNothingOfQtsOwnUnlessAskedTo)
{
    const QTemporaryDir folder;
    const QString home = folder.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked to" : "not asked to");
        // setProcessEnvironment replaces the child's whole environment, so the copy starts from
        // the current one and the rule is added to it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (asked)
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kestrune.shot.info=true"));
        QProcess shot;
        shot.setProcessEnvironment(environment);
        shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--home"), home, QStringLiteral("--out"),
                                                   folder.filePath(QStringLiteral("shot.png"))});
        ASSERT_TRUE(shot.waitForFinished(120000));
        EXPECT_EQ(shot.exitCode(), 0);
        const QString errors = QString::fromUtf8(shot.readAllStandardError());
        // The run with the rule shows that Qt still has something to say about these windows;
        // without it, the silence of the other run would prove nothing about the filtering.
        if (asked)
            EXPECT_TRUE(errors.contains(QStringLiteral("propagateSizeHints"))) << errors.toStdString();
        else
            EXPECT_EQ(errors.toStdString(), "");
    }
}

TEST(ShotCommand, FailsWhenTheCommitDoesNotLoad)
{
    const QTemporaryDir folder; // no repository
    QProcess shot;
    // --commit takes the repository folder as its value, and the hash follows as an argument of
    // its own. The folder exists but holds no repository, so the failure comes from loading the
    // commit and not from a missing path.
    shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--commit"), folder.path(), QStringLiteral("abcdef1"),
                                               QStringLiteral("--out"), folder.filePath(QStringLiteral("shot.png"))});
    ASSERT_TRUE(shot.waitForFinished(120000));
    EXPECT_NE(shot.exitCode(), 0);
    const QString errors = QString::fromUtf8(shot.readAllStandardError());
    // The text looked for ends in a colon and a space, the lead-in to a reason.
    EXPECT_TRUE(errors.contains(QStringLiteral("the commit did not load: "))) << errors.toStdString();
}

// Showing a chat renders its messages ahead of need on the render cache's threads, which measure text. Qt keeps
// a thread's fonts until the thread ends, and those threads end only with the process: a sanitizer build's leak
// check at exit found their fontconfig patterns every time a chat had been shown.
TEST(ShotCommand, EndsWithoutALeftOverOnceAChatWasShown)
{
    const test::FixtureHome home;
    const QTemporaryDir folder;
    const QString out = folder.filePath(QStringLiteral("chat.png"));
    const QString id = QStringLiteral("5e55a0a1-0000-4000-8000-00000000000a");
    // The key joins the kind, the path of the session's log and the session id with "|". %2
    // appears twice, so the id fills both the file name and the last part.
    const QString key = QStringLiteral("claude|%1/.claude/projects/-srv-kestrune-demo-my-app/%2.jsonl|%2").arg(home.path(), id);
    QProcess shot;
    shot.start(QStringLiteral(KESTRUNE_SHOT), {QStringLiteral("--home"), home.path(), QStringLiteral("--session"), key,
                                               QStringLiteral("--out"), out});
    ASSERT_TRUE(shot.waitForFinished(180000));
    // Reading empties the process's buffer, so the text is kept for both the search below and the
    // failure messages.
    const QString errors = QString::fromUtf8(shot.readAllStandardError());
    EXPECT_EQ(shot.exitCode(), 0) << errors.toStdString();
    // Sanitizer reports carry the tool's name, such as LeakSanitizer. In a build without
    // sanitizers this check finds nothing to object to, and the exit code and the saved picture
    // are what is tested.
    EXPECT_FALSE(errors.contains(QStringLiteral("Sanitizer"))) << errors.toStdString();
    EXPECT_TRUE(QFile::exists(out));
}

} // namespace
} // namespace kestrune
