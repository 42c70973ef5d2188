/*
 * Starts helper processes with chosen names, arguments, folders, environments and open files, then
 * checks what ProcessInspection reports about their pids. The listing tests wait until each helper
 * is ready, ask for processes by name and look for the helper's pid in the result. The liveness
 * test uses the test's own process: it takes the start time from status, writes it out as listing
 * text and hands that text back to isAlive. Parsing of such text is also checked on fixed dates,
 * where no process is involved.
 */
#include "platform/process_inspection.h"

#include "../helper_process.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrune {
namespace {

using testing::HelperProcess;

// Compares pids and nothing else: the name filter under test has already been applied by
// userProcesses, and other processes of the same user may be in the list too.
bool listed(const std::vector<ProcessInspection::Process> &processes, qint32 pid)
{
    return std::any_of(processes.begin(), processes.end(), [&](const auto &process) { return process.pid == pid; });
}

// The start time as the long process listing writes it, moved by offset seconds, in zone.
QString listingText(qint64 startTime, int offset, const QTimeZone &zone)
{
    // The text carries no zone, so one instant reads differently in each zone; the offset is added
    // to the instant before it is converted.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(startTime + offset, zone);
    // The C locale keeps day and month names English whatever the user's language. A single d
    // writes day 5 without padding; the padded form is covered by ReadsTheLongListingForm.
    return QLocale::c().toString(time, QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
}

TEST(ProcessInspection, FindsProcessesByTheirExactName)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("held.txt"));
    // The temporary QFile closes at the end of this statement, so the file exists but the test's
    // own process doesn't hold it.
    QFile(file).open(QIODevice::WriteOnly);
    // The kernel reports folders and open files with links resolved, so the expected paths must be
    // resolved as well in case the temporary folder lies behind a link.
    const QString canonicalFolder = QFileInfo(folder.path()).canonicalFilePath();
    HelperProcess codex(folder.path(), {.name = QStringLiteral("codex"), .openFiles = {file}});
    // One letter more than codex: a prefix or substring match would list it.
    HelperProcess lookalike(folder.path(), {.name = QStringLiteral("codexx")});
    HelperProcess opencode(folder.path(), {.name = QStringLiteral("opencode"),
                                           .arguments = {QStringLiteral("--session"), QStringLiteral("ses_1")},
                                           .workingDirectory = folder.path(),
                                           .environment = {{QStringLiteral("TMUX_PANE"), QStringLiteral("%3")}}});
    ASSERT_TRUE(codex.isReady() && lookalike.isReady() && opencode.isReady());

    const QString names[] = {QStringLiteral("codex"), QStringLiteral("opencode")};
    const auto processes = ProcessInspection::userProcesses(names);
    EXPECT_TRUE(listed(processes, codex.pid()));
    EXPECT_TRUE(listed(processes, opencode.pid()));
    EXPECT_FALSE(listed(processes, lookalike.pid()));
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto &a, const auto &b) { return a.pid < b.pid; }));

    EXPECT_EQ(ProcessInspection::arguments(opencode.pid()), QStringList({"--session", "ses_1"}));
    // Started without arguments, so the list is empty: the program's own name isn't counted as
    // one.
    EXPECT_EQ(ProcessInspection::arguments(codex.pid()), QStringList());
    EXPECT_EQ(ProcessInspection::workingDirectory(opencode.pid()), canonicalFolder);
    EXPECT_TRUE(ProcessInspection::openFiles(codex.pid()).contains(canonicalFolder + QStringLiteral("/held.txt")));
    EXPECT_EQ(ProcessInspection::environment(opencode.pid()).value(QStringLiteral("TMUX_PANE")), QStringLiteral("%3"));
    const auto status = ProcessInspection::status(codex.pid());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->parentPid, ::getpid());

    // A process that has ended answers nothing.
    const qint32 ended = codex.pid();
    // The pid was copied beforehand because the queries below still need it once the helper has
    // gone.
    codex.stop();
    EXPECT_FALSE(listed(ProcessInspection::userProcesses(names), ended));
    EXPECT_EQ(ProcessInspection::arguments(ended), QStringList());
    EXPECT_EQ(ProcessInspection::workingDirectory(ended), std::nullopt);
    EXPECT_EQ(ProcessInspection::openFiles(ended), QStringList());
}

TEST(ProcessInspection, TellsLongNamesApartByTheirExecutable)
{
    // The kernel keeps 15 bytes of a name: a longer one is only the process's when its executable says so.
    QTemporaryDir folder;
    // 22 bytes long, so the kernel's copy is "agent-with-a-lo" for both helpers and can't tell
    // them apart.
    const QString longName = QStringLiteral("agent-with-a-long-name");
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("real")) && QDir(folder.path()).mkdir(QStringLiteral("other")));
    const QString copy = folder.filePath(QStringLiteral("real/") + longName);
    // A real copy, not a link, so that the running executable's path ends in the long name.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    HelperProcess real(folder.path(), {.name = longName, .arguments = {QStringLiteral("60")}, .executable = copy});
    // Named so by its link only: /proc/PID/exe names the file linked to.
    HelperProcess namesake(folder.filePath(QStringLiteral("other")),
                           {.name = longName, .arguments = {QStringLiteral("60")}, .executable = QStringLiteral("/bin/sleep")});
    ASSERT_TRUE(real.isReady() && namesake.isReady());
    const QString names[] = {longName};
    const auto processes = ProcessInspection::userProcesses(names);
    EXPECT_TRUE(listed(processes, real.pid()));
    EXPECT_FALSE(listed(processes, namesake.pid()));
}

TEST(ProcessInspection, AliveWhileTheRecordedStartTimeMatches)
{
    // To kill(), 0 and negative pids mean process groups, so a plain signal test could succeed for
    // them; they must count as not alive.
    EXPECT_FALSE(ProcessInspection::isAlive(0, std::nullopt));
    EXPECT_FALSE(ProcessInspection::isAlive(-4, std::nullopt));
    EXPECT_TRUE(ProcessInspection::isAlive(::getpid(), std::nullopt));
    EXPECT_FALSE(ProcessInspection::isAlive(testing::reapedPid(), std::nullopt));

    const auto status = ProcessInspection::status(::getpid());
    ASSERT_TRUE(status);
    struct Case {
        const char *name;
        int offset;
        bool alive;
    };
    // A second either way is accepted and three seconds are not. Two seconds is left untested, so
    // the exact limit isn't fixed here.
    const Case cases[] = {{"exact", 0, true}, {"one second early", -1, true}, {"one second late", 1, true},
                          {"three seconds late", 3, false}, {"three seconds early", -3, false}};
    // The text doesn't say which zone it was written in, so both UTC and local readings must
    // match, and a wrong time must fail in both.
    for (const QTimeZone &zone : {QTimeZone::utc(), QTimeZone::systemTimeZone()}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(zone.id().constData());
            EXPECT_EQ(ProcessInspection::isAlive(::getpid(), listingText(status->startTime, c.offset, zone)), c.alive);
        }
    }
    // A text that cannot be read leaves the signal test alone.
    EXPECT_TRUE(ProcessInspection::isAlive(::getpid(), QStringLiteral("yesterday")));
}

TEST(ProcessInspection, ReadsTheLongListingForm)
{
    const auto date = [](const char *text) { return ProcessInspection::startDate(QString::fromUtf8(text), QTimeZone::utc()); };
    const auto expected = Date(double(QDateTime(QDate(2026, 1, 5), QTime(9, 3, 7), QTimeZone::utc()).toSecsSinceEpoch()));
    // The long listing pads a one-digit day with a second space; both spacings must give the same
    // date.
    EXPECT_EQ(date("Mon Jan  5 09:03:07 2026"), expected);
    EXPECT_EQ(date("Mon Jan 5 09:03:07 2026"), expected);
    EXPECT_EQ(date("Thu Jan 15 09:03:07 2026").value().secondsSince(expected), 10 * 86400.0);
    EXPECT_EQ(date("2026-01-05 09:03:07"), std::nullopt);
    EXPECT_EQ(date(""), std::nullopt);
    const QTimeZone plusTwo(7200);
    // 09:03:07 two hours east of UTC is 07:03:07 UTC, hence 7200 seconds earlier.
    EXPECT_EQ(ProcessInspection::startDate(u"Mon Jan 5 09:03:07 2026", plusTwo), expected.addingSeconds(-7200));
}

} // namespace
} // namespace kestrune
