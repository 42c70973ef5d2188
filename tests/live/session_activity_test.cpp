/*
 * Checks how SessionActivity reads the status files of running sessions and when it tells others
 * of a change. The first tests write JSON files into a temporary home and call the static readers
 * on it, mostly with the pid of the test process, because a record counts only while its process
 * lives. The later ones build an object: apply() takes a table and posts if it differs from the
 * one before, and after start() tables arrive from polls in the background. A PostCounter counts
 * the posts, which is how an unchanged table is told from a new one.
 */
#include "live/session_activity.h"

#include "../event_loop.h"
#include "../helper_process.h"
#include "base/notification_center.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrune {
namespace {

using State = SessionActivity::State;
using Live = SessionActivity::Live;

// Creates the folders above the file first, as the tests name deep paths in an empty home. A
// failed ASSERT leaves only this function: the calling test goes on, but counts as failed.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Counts "kestrune.sessionActivityChanged" while it lives.
class PostCounter {
public:
    // The observer captures this, so a counter has to stay where it was made.
    PostCounter()
        : m_token(NotificationCenter::shared().addObserver(Notifications::sessionActivityChanged,
                                                           [this](const Notification &) { ++count; }))
    {
    }
    // Declared before m_token, so it is 0 before the observer that raises it exists.
    int count = 0;

private:
    ObserverToken m_token;
};

class ClaudeStatusTest : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }

    // A status file of this process (alive) in a configuration folder.
    void status(const QString &folder, const char *file, const QByteArray &json)
    {
        write(folder + QStringLiteral("/sessions/") + QString::fromUtf8(file), json);
    }

    // rest holds further JSON members without a leading comma or braces. For the id s and a rest
    // of "updatedAt":5 the result is {"pid":N,"sessionId":"s","updatedAt":5}, N being this
    // process's pid.
    QByteArray record(const char *sessionId, const QByteArray &rest = {}) const
    {
        return R"({"pid":)" + QByteArray::number(::getpid()) + R"(,"sessionId":")" + sessionId + "\""
            + (rest.isEmpty() ? QByteArray() : "," + rest) + "}";
    }

    // googletest builds a new fixture for each test, so every test starts with an empty home.
    QTemporaryDir m_home;
};

TEST_F(ClaudeStatusTest, LooksInEveryConfigurationFolderOnce)
{
    const QString claude = home() + QStringLiteral("/.claude");
    EXPECT_EQ(SessionActivity::claudeConfigDirs(home(), std::nullopt), QStringList());
    QDir().mkpath(claude + QStringLiteral("/projects"));
    EXPECT_EQ(SessionActivity::claudeConfigDirs(home(), std::nullopt), QStringList()) << "no sessions folder";

    QDir().mkpath(claude + QStringLiteral("/sessions"));
    QDir().mkpath(home() + QStringLiteral("/.claude-work/sessions"));
    // Has no sessions folder and so must be missing from all the lists below.
    QDir().mkpath(home() + QStringLiteral("/.claude-empty"));
    QTemporaryDir elsewhere;
    QDir().mkpath(elsewhere.path() + QStringLiteral("/sessions"));
    // A link to a folder already searched adds nothing.
    ASSERT_TRUE(QFile::link(claude, home() + QStringLiteral("/.claude-link")));

    struct Case {
        const char *name;
        std::optional<QString> variable;
        QStringList folders;
    };
    // The order is fixed: the default folder, then the one from the variable, then the others
    // found in the home. An empty variable counts as unset, and a trailing slash doesn't make the
    // default folder a second one.
    const Case cases[] = {
        {"unset", std::nullopt, {claude, home() + "/.claude-work"}},
        {"empty", QString(), {claude, home() + "/.claude-work"}},
        {"the default folder again", claude + "/", {claude, home() + "/.claude-work"}},
        {"a folder of its own", elsewhere.path(), {claude, elsewhere.path(), home() + "/.claude-work"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionActivity::claudeConfigDirs(home(), c.variable), c.folders);
    }
}

TEST_F(ClaudeStatusTest, ReadsStatusFilesOfLiveProcesses)
{
    const QString claude = home() + QStringLiteral("/.claude");
    // The two times differ widely, so the check of since shows which one was read: 1767600000500
    // ms are 1767600000.5 s.
    status(claude, "busy.json", record("busy", R"("status":"busy","cwd":"/work/app","statusUpdatedAt":1767600000500,"updatedAt":5)"));
    status(claude, "shell.json", record("shell", R"("status":"shell","updatedAt":1767600000000)"));
    status(claude, "idle.json", record("idle", R"("status":"idle")"));
    status(claude, "none.json", record("none"));
    // Well formed but for a process that is gone, so it is left out.
    status(claude, "dead.json", R"({"pid":)" + QByteArray::number(testing::reapedPid()) + R"(,"sessionId":"dead"})");
    status(claude, "no-pid.json", R"({"sessionId":"no-pid"})");
    // A status of the wrong type drops the whole record, while a missing status, as in none.json,
    // is accepted.
    status(claude, "wrong-type.json", record("wrong-type", R"("status":7)"));
    // This is 2^32 + 1. Cut to 32 bits it would be 1, a pid that is in use on a running system, so
    // the range has to be checked before the number is narrowed.
    status(claude, "big-pid.json", R"({"pid":4294967297,"sessionId":"big-pid"})");
    // The content is a good record; only the file name keeps it out.
    status(claude, "notes.txt", record("not-json-name"));
    // Ends in the middle, like a file met while it is being written. It is skipped and the other
    // files are still read.
    status(claude, "broken.json", "{\"pid\":");

    const auto sessions = SessionActivity::claudeSessions({claude});
    QStringList ids = sessions.keys();
    // Sorted so that the comparison doesn't hang on the order of the table.
    ids.sort();
    EXPECT_EQ(ids, QStringList({"busy", "idle", "none", "shell"}));
    const Live &busy = sessions.value(QStringLiteral("busy"));
    EXPECT_EQ(busy.provider, Agent::ProviderType::Claude);
    EXPECT_EQ(busy.pid, ::getpid());
    EXPECT_EQ(busy.cwd, QStringLiteral("/work/app"));
    EXPECT_EQ(busy.claudeConfigDir, claude);
    EXPECT_EQ(busy.state, State::Working);
    EXPECT_EQ(busy.since, Date(1767600000.5)) << "statusUpdatedAt wins, in milliseconds";
    EXPECT_EQ(sessions.value(QStringLiteral("shell")).state, State::RunningCommand);
    EXPECT_EQ(sessions.value(QStringLiteral("shell")).since, Date(1767600000));
    EXPECT_EQ(sessions.value(QStringLiteral("idle")).state, State::Waiting);
    // Without a status the session counts as waiting, and without a time since is 0.
    EXPECT_EQ(sessions.value(QStringLiteral("none")).state, State::Waiting);
    EXPECT_EQ(sessions.value(QStringLiteral("none")).since, Date(0));
}

TEST_F(ClaudeStatusTest, ComparesTheRecordedStartTime)
{
    const QString claude = home() + QStringLiteral("/.claude");
    // This process's start as the long listing writes it, in UTC: right, and three seconds off.
    QFile stat(QStringLiteral("/proc/self/stat"));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    // The process name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last closing one. The first after it is field 3 of the line,
    // which puts the start time, field 22, at index 19.
    const auto fields = stat.readAll().split(')').last().trimmed().split(' ');
    QFile procStat(QStringLiteral("/proc/stat"));
    ASSERT_TRUE(procStat.open(QIODevice::ReadOnly));
    qint64 boot = 0;
    // btime is the moment of boot in seconds since 1970; the start time in the other file counts
    // clock ticks from boot.
    for (const QByteArray &line : procStat.readAll().split('\n')) {
        if (line.startsWith("btime "))
            boot = line.mid(6).toLongLong();
    }
    // With 100 ticks a second, 6050 ticks are 60 whole seconds after boot. The division drops the
    // fraction, so the result can be almost a second early.
    const qint64 start = boot + fields.at(19).toLongLong() / ::sysconf(_SC_CLK_TCK);
    // The C locale gives English day and month names whatever the user's language is.
    const auto text = [&](int offset) {
        return QLocale::c()
            .toString(QDateTime::fromSecsSinceEpoch(start + offset, QTimeZone::utc()), QStringLiteral("ddd MMM d HH:mm:ss yyyy"))
            .toUtf8();
    };
    // One second off is still the same process, since both sides are rounded. Three seconds off
    // means that the pid now belongs to another process.
    status(claude, "same.json", record("same", R"("procStart":")" + text(1) + "\""));
    status(claude, "reused.json", record("reused", R"("procStart":")" + text(3) + "\""));
    EXPECT_EQ(SessionActivity::claudeSessions({claude}).keys(), QStringList({"same"}));
}

TEST_F(ClaudeStatusTest, OneSessionInTwoFoldersKeepsTheLaterStatus)
{
    const QString first = home() + QStringLiteral("/.claude");
    const QString second = home() + QStringLiteral("/.claude-work");
    // In both pairs the later status lies in the first folder, so a reader that let the last
    // folder win would fail. The file names differ, as sessions are matched by the id inside.
    status(first, "a.json", record("s", R"("status":"busy","updatedAt":2000)"));
    status(second, "b.json", record("s", R"("status":"idle","updatedAt":1000)"));
    status(second, "c.json", record("t", R"("updatedAt":1000)"));
    status(first, "d.json", record("t", R"("status":"busy","updatedAt":3000)"));
    const auto sessions = SessionActivity::claudeSessions({first, second});
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions.value(QStringLiteral("s")).claudeConfigDir, first);
    EXPECT_EQ(sessions.value(QStringLiteral("s")).state, State::Working);
    // 3000 ms, the later of 1000 and 3000.
    EXPECT_EQ(sessions.value(QStringLiteral("t")).since, Date(3));
}

TEST(SessionActivity, PostsOnlyWhenTheTableChanges)
{
    QTemporaryDir home;
    // Never started, so the tables given to apply() are the only ones it gets.
    SessionActivity activity({home.path(), std::nullopt, {}});
    PostCounter posts;
    Live live{Agent::ProviderType::Openai, QStringLiteral("rollout-X"), 7, QStringLiteral("/w"), std::nullopt,
              State::Working, Date(10)};
    const QString key = SessionActivity::key(live.provider, live.sessionId);
    // The provider is part of the key, so equal ids of two agents don't meet. The last check below
    // relies on it.
    EXPECT_EQ(key, QStringLiteral("openai|rollout-X"));

    activity.apply({});
    EXPECT_EQ(posts.count, 0) << "an empty first table equals the empty one";
    activity.apply({{key, live}});
    EXPECT_EQ(posts.count, 1);
    activity.apply({{key, live}});
    EXPECT_EQ(posts.count, 1);
    Live later = live;
    later.since = Date(11);
    EXPECT_NE(later, live);
    activity.apply({{key, later}});
    EXPECT_EQ(posts.count, 2) << "a new since alone is a change";

    const Agent::Session session(std::nullopt, QStringLiteral("rollout-X"), QStringLiteral("/r.jsonl"), QStringLiteral("p"),
                                 Date(1), Agent::ProviderType::Openai);
    EXPECT_EQ(activity.state(session), State::Working);
    // Only the provider differs from the session above, and that alone makes it unknown.
    const Agent::Session other(std::nullopt, QStringLiteral("rollout-X"), QStringLiteral("/r.jsonl"), QStringLiteral("p"),
                               Date(1), Agent::ProviderType::Claude);
    EXPECT_EQ(activity.state(other), std::nullopt);
}

TEST(SessionActivity, PollsInTheBackgroundOnceStarted)
{
    QTemporaryDir home;
    write(home.path() + QStringLiteral("/.claude/sessions/1.json"),
          R"({"pid":)" + QByteArray::number(::getpid()) + R"(,"sessionId":"s1","status":"busy","updatedAt":1000})");
    write(home.path() + QStringLiteral("/.grok/active_sessions.json"), "[]");
    // Other tests' agent look-alikes may run meanwhile: this poll sees none of them.
    SessionActivity activity({home.path(), std::nullopt, [](std::span<const QString>) {
                                  return std::vector<ProcessInspection::Process>{};
                              }});
    // A poll by hand sees what the background one will.
    const auto table = activity.poll();
    // poll() only returns the table and doesn't put it in place. Otherwise the first background
    // poll would bring nothing new and the wait for a post below would run out.
    ASSERT_EQ(table.keys(), QStringList({"claude|s1"}));

    // Made before start(), so the first post can't be missed.
    PostCounter posts;
    activity.start();
    // A second start changes nothing; the count of one post at the end covers this too.
    activity.start();
    EXPECT_TRUE(activity.isStarted());
    ASSERT_TRUE(testing::pumpUntil([&] { return posts.count > 0; }, 30000));
    EXPECT_EQ(activity.byKey(), table);
    // Nothing changes: the polls that follow post nothing, however many run.
    activity.pollNow();
    activity.pollNow();
    // Gives a wrong post time to arrive before the count is checked.
    testing::pumpEvents(300);
    EXPECT_EQ(posts.count, 1);

    // Stopped, a poll in flight is waited for and nothing more arrives.
    activity.stop();
    // With the file gone a poll would find an empty table. The old one still being there shows
    // that no poll after stop() was applied.
    QFile::remove(home.path() + QStringLiteral("/.claude/sessions/1.json"));
    activity.pollNow();
    testing::pumpEvents(100);
    EXPECT_EQ(activity.byKey(), table);
}

} // namespace
} // namespace kestrune
