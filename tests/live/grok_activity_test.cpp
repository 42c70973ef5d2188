/*
 * Drives GrokActivity against a throwaway home folder: a JSON list names the active sessions with
 * their pids, and an events log per session tells what state each is in. The fixture writes both
 * and polls with a chosen time, so the delay before a permission request counts is tested without
 * sleeping. One poller lives through a whole test and remembers what it has read, so the order of
 * appended events and polls matters.
 */
#include "live/grok_activity.h"

#include "../helper_process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrune {
namespace {

using State = SessionActivity::State;

// Makes the parent folder first, since a session's folder does not exist before its first event. A
// failed ASSERT leaves this helper only: the test is marked as failed, but its caller runs on.
void write(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    file.write(bytes);
}

class GrokActivityTest : public ::testing::Test {
protected:
    // The folder name is the cwd from entry() with its slashes percent-encoded, so the two must
    // change together.
    QString eventsOf(const QString &sessionId) const
    {
        return m_home.filePath(QStringLiteral(".grok/sessions/%2Fwork%2Fapp/") + sessionId + QStringLiteral("/events.jsonl"));
    }

    void list(const QByteArray &json)
    {
        write(m_home.filePath(QStringLiteral(".grok/active_sessions.json")), json);
    }

    void event(const QString &sessionId, const QByteArray &line)
    {
        write(eventsOf(sessionId), line + '\n', QIODevice::Append);
    }

    // The pid goes in as raw JSON, which lets a caller pass a quoted string or a fraction as well
    // as a number.
    QByteArray entry(const char *sessionId, const QByteArray &pid) const
    {
        return R"({"session_id":")" + QByteArray(sessionId) + R"(","pid":)" + pid + R"(,"cwd":"/work/app"})";
    }

    // Gives nothing for no session and also for several. It is a real poll: it takes in the events
    // appended since the last one.
    std::optional<SessionActivity::Live> only(Date now)
    {
        const auto sessions = m_grok.poll(now);
        if (sessions.size() != 1)
            return std::nullopt;
        return sessions[0];
    }

    QTemporaryDir m_home;
    // Must stay below m_home, whose path it needs when it is constructed.
    GrokActivity m_grok{m_home.path()};
    QByteArray m_self = QByteArray::number(::getpid());
};

TEST_F(GrokActivityTest, FollowsTurnsPermissionsAndPhases)
{
    list("[" + entry("g1", m_self) + "]");
    event(QStringLiteral("g1"), R"({"type":"session_started"})");
    const Date start = Date::now();

    auto live = only(start);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->provider, Agent::ProviderType::Grok);
    EXPECT_EQ(live->sessionId, QStringLiteral("g1"));
    EXPECT_EQ(live->pid, ::getpid());
    EXPECT_EQ(live->cwd, QStringLiteral("/work/app"));
    EXPECT_EQ(live->claudeConfigDir, std::nullopt);
    EXPECT_EQ(live->state, State::Waiting);

    const QString askedAt = QStringLiteral("2026-01-05T10:00:00.250Z");
    // Dividing the milliseconds as a double keeps the .250, which the comparison with the reported
    // start needs.
    const Date asked(double(QDateTime::fromString(askedAt, Qt::ISODateWithMs).toMSecsSinceEpoch()) / 1000.0);
    struct Step {
        const char *name;
        QByteArray line; // empty: nothing new
        Date now;
        State state;
        std::optional<Date> since; // none: the log's modification time
    };
    // The rows share one log and one poller, so each builds on those before it. A request without
    // a time is dated by the poll that first sees it: at start + 1.0 it is still a running
    // command, at start + 1.5 it awaits approval since start. The thinking phase does not end the
    // request but is remembered, so the state after the answer is Working and not RunningCommand.
    const Step steps[] = {
        {"turn started", R"({"type":"turn_started"})", start, State::Working, {}},
        {"tool running", R"({"type":"phase_changed","phase":"tool_execution"})", start, State::RunningCommand, {}},
        {"asked two seconds ago", R"({"type":"permission_requested","ts":")" + askedAt.toUtf8() + "\"}",
         asked.addingSeconds(2), State::AwaitingApproval, asked},
        {"answered", R"({"type":"permission_resolved"})", start, State::RunningCommand, {}},
        {"asked without a time", R"({"type":"permission_requested"})", start, State::RunningCommand, {}},
        {"still asking a second later", {}, start.addingSeconds(1.0), State::RunningCommand, {}},
        {"still asking later still", {}, start.addingSeconds(1.5), State::AwaitingApproval, start},
        {"thinking", R"({"type":"phase_changed","phase":"thinking"})", start.addingSeconds(1.5),
         State::AwaitingApproval, start},
        {"resolved, thinking", R"({"type":"permission_resolved"})", start, State::Working, {}},
        {"a bad line changes nothing", R"({"type":5})", start, State::Working, {}},
        {"turn ended", R"({"type":"turn_ended"})", start, State::Waiting, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.line.isEmpty())
            event(QStringLiteral("g1"), step.line);
        live = only(step.now);
        ASSERT_TRUE(live);
        EXPECT_EQ(live->state, step.state);
        // Whole seconds: the reported start carries no fraction when it comes from the file's
        // modification time.
        const Date modified(double(QFileInfo(eventsOf(QStringLiteral("g1"))).lastModified().toSecsSinceEpoch()));
        EXPECT_EQ(live->since, step.since.value_or(modified));
    }
}

TEST_F(GrokActivityTest, AReplacedLogForgetsTheOldTurn)
{
    list("[" + entry("g2", m_self) + "]");
    event(QStringLiteral("g2"), R"({"type":"turn_started"})");
    ASSERT_EQ(only(Date::now())->state, State::Working);
    const QString path = eventsOf(QStringLiteral("g2"));
    // The new log has a tool phase but no turn start, so a turn kept from the old log would show
    // as RunningCommand. It is written while the old file still exists, so it cannot be given the
    // same inode.
    write(path + QStringLiteral(".new"), R"({"type":"phase_changed","phase":"tool_execution"})" "\n");
    ASSERT_TRUE(QFile::remove(path) && QFile::rename(path + QStringLiteral(".new"), path));
    EXPECT_EQ(only(Date::now())->state, State::Waiting);
}

TEST_F(GrokActivityTest, ListsOnlyLiveSessionsWithAFolder)
{
    // The entries with an unusable pid get a log too, so that a missing log cannot be what drops
    // them.
    for (const char *id : {"ok", "string-pid", "zero", "dead", "fraction"})
        event(QString::fromUtf8(id), R"({"type":"turn_started"})");
    // What "<folder>/../outside" would reach.
    write(m_home.filePath(QStringLiteral(".grok/sessions/outside/events.jsonl")), R"({"type":"turn_started"})" "\n");
    list("[" + entry("ok", m_self) + "," + entry("string-pid", "\"" + m_self + "\"") + "," + entry("zero", "0") + ","
         + entry("dead", QByteArray::number(testing::reapedPid())) + "," + entry("no-folder", m_self) + ","
         + entry("../outside", m_self) + "," + entry("fraction", m_self + ".7") + R"(,{"pid":1}])");
    QStringList ids;
    for (const auto &live : m_grok.poll(Date::now()))
        ids.append(live.sessionId);
    // The comparison includes the order, which is that of the list. A pid with a fraction still
    // counts.
    EXPECT_EQ(ids, QStringList({"ok", "fraction"}));

    struct Case {
        const char *name;
        QByteArray list;
    };
    // In the last case a single stray 3 makes the whole list unusable, although the entry before
    // it was accepted above.
    const Case unusable[] = {{"not JSON", "[{"}, {"not an array", "{}"}, {"not all objects", "[" + entry("ok", m_self) + ",3]"}};
    for (const auto &c : unusable) {
        SCOPED_TRACE(c.name);
        list(c.list);
        EXPECT_TRUE(m_grok.poll(Date::now()).empty());
    }
    QFile::remove(m_home.filePath(QStringLiteral(".grok/active_sessions.json")));
    EXPECT_TRUE(m_grok.poll(Date::now()).empty());
}

} // namespace
} // namespace kestrune
