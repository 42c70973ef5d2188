/*
 * Covers SessionWatcher at two levels: the static mapping from changed paths to agents, and live
 * watchers running on a temporary home folder. The fixture makes folders and files there, starts a
 * watcher and collects the paths of its sessionsChanged notices in m_notices. Tests pump the event
 * loop after touching the disk: pumpUntil() where a change is expected, and a fixed pumpEvents()
 * where silence is the expected result. Folders made before startWatcher() are part of the
 * starting state, while later ones must be discovered by the running watcher.
 */
#include "loading/session_watcher.h"

#include "../event_loop.h"
#include "base/notification_center.h"
#include "providers/claude/claude_project_provider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune {
namespace {

using Agent::ProviderType;
using namespace std::chrono_literals;
using testing::pumpEvents;
using testing::pumpUntil;

TEST(SessionWatcherChangedProviders, MapsPathsToTheAgentsWhoseStoresHoldThem)
{
    using Kinds = std::optional<QSet<ProviderType>>;
    const QString home = QStringLiteral("/home/u");
    struct Case {
        const char *name;
        QStringList paths;
        // The two "nothing" answers differ: an empty set means no agent is affected, while nullopt
        // means the paths could not be narrowed down to agents.
        Kinds expected;
    };
    // Some rows guard against simple prefix matching. Antigravity's store lies inside .gemini, so
    // the deeper folder has to win, and "/home/user2" begins with the text "/home/u" without being
    // inside it. One path that fits no store makes the whole answer nullopt instead of a partial
    // set. The macOS and Linux locations are checked on whichever platform runs the test.
    const Case cases[] = {
        {"no paths: rescan nothing", {}, QSet<ProviderType>{}},
        {"antigravity inside gemini", {"/home/u/.gemini/antigravity/brain/c/t.jsonl"}, QSet{ProviderType::Antigravity}},
        {"other gemini file", {"/home/u/.gemini/tmp/h/chats/s.json"}, QSet{ProviderType::Gemini}},
        {"two agents",
         {"/home/u/.codex/sessions/2025/a.jsonl", "/home/u/.claude/projects/p/s.jsonl",
          "/home/u/.codex/sessions/2025/b.jsonl"},
         QSet{ProviderType::Openai, ProviderType::Claude}},
        {"outside home", {"/home/u/.claude/x.jsonl", "/tmp/x"}, std::nullopt},
        {"inside home, no store", {"/home/u/.claude/x.jsonl", "/home/u/Documents/x"}, std::nullopt},
        {"a store folder itself", {"/home/u/.codex/sessions"}, std::nullopt},
        {"a sibling of home", {"/home/user2/.claude/x"}, std::nullopt},
        {"goose on macOS", {"/home/u/Library/Application Support/Block/goose/sessions/s.jsonl"},
         QSet{ProviderType::Goose}},
        {"cline", {"/home/u/Library/Application Support/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1/a.json"},
         QSet{ProviderType::Cline}},
        {"copilot", {"/home/u/Library/Application Support/Code/User/workspaceStorage/w/chatSessions/c.json"},
         QSet{ProviderType::Copilot}},
        {"cursor on Linux", {"/home/u/.config/Cursor/User/globalStorage/state.vscdb"}, QSet{ProviderType::Cursor}},
        {"amazon q on Linux", {"/home/u/.local/share/amazon-q/data.sqlite3-wal"}, QSet{ProviderType::Amazonq}},
        {"kiro on Linux", {"/home/u/.config/Kiro/User/globalStorage/kiro.kiroagent/w/x.chat"},
         QSet{ProviderType::Kiro}},
        {"opencode database", {"/home/u/.local/share/opencode/opencode.db"}, QSet{ProviderType::Opencode}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QString> paths(c.paths.begin(), c.paths.end());
        EXPECT_EQ(SessionWatcher::changedProviders(paths, home), c.expected);
        // A trailing slash on the home folder must not change the answer.
        EXPECT_EQ(SessionWatcher::changedProviders(paths, QStringLiteral("/home/u/")), c.expected);
    }
}

class SessionWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The tests compare whole path strings, so home is resolved first: a temporary folder may
        // be reached through a symbolic link, as on macOS, and would then differ from the resolved
        // form.
        m_home = QDir(m_dir.path()).canonicalPath();
    }

    QString path(const QString &relative) const { return m_home + u'/' + relative; }
    // A failed ASSERT here leaves only this helper; the calling test goes on with its failure
    // recorded.
    void makeFolder(const QString &relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    // Append mode creates a missing file and lengthens an existing one, so the same helper stands
    // for both a new transcript and a growing one.
    void write(const QString &relative)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{}\n");
    }

    // The caller owns the watcher, so it is destroyed at the end of the test body, before the
    // fixture removes the temporary folder.
    std::unique_ptr<SessionWatcher> startWatcher(qsizetype budget = 1000)
    {
        auto watcher = std::make_unique<SessionWatcher>(m_home, SessionWatcher::Options{50ms, budget});
        m_observer = NotificationCenter::shared().addObserver(
            Notifications::sessionsChanged, [this, sender = watcher.get()](const Notification &notification) {
                // The notification center is shared by the whole process, so notices from other
                // senders are filtered out. The captured pointer is only compared, never
                // dereferenced.
                if (notification.object.value<QObject *>() == sender)
                    m_notices.push_back(notification.userInfo.value(QStringLiteral("paths")).toStringList());
            });
        // Started only after the observer is in place, so that not even the first notice is
        // missed.
        watcher->start();
        return watcher;
    }

    QTemporaryDir m_dir;
    QString m_home;
    ObserverToken m_observer;
    std::vector<QStringList> m_notices;
};

TEST_F(SessionWatcherTest, PicksUpAStoreCreatedAfterStart)
{
    const auto watcher = startWatcher();
    EXPECT_TRUE(watcher->isWatching());
    EXPECT_TRUE(watcher->watchedRoots().isEmpty());
    // With no store on disk yet, home itself is the nearest existing folder where one could
    // appear.
    EXPECT_EQ(watcher->ancestorFolders(), QStringList{m_home});

    makeFolder(".codex");
    // Each level is awaited before the next is made, which proves the watcher moves down from home
    // to .codex and then to the store.
    ASSERT_TRUE(pumpUntil([&] { return watcher->ancestorFolders().contains(path(".codex")); }));
    makeFolder(".codex/sessions");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    // Leaves time for a surplus second notice to show up before the count is checked.
    pumpEvents(150);
    ASSERT_EQ(m_notices.size(), 1u);
    // The new store is reported as the folder itself, a path for which changedProviders() gives
    // nullopt.
    EXPECT_EQ(m_notices[0], QStringList{path(".codex/sessions")});
    EXPECT_EQ(watcher->watchedRoots(), QStringList{path(".codex/sessions")});

    write(".codex/sessions/rollout.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return m_notices.size() == 2; }));
    EXPECT_EQ(m_notices[1], QStringList{path(".codex/sessions/rollout.jsonl")});
}

TEST_F(SessionWatcherTest, DropsLockTemporaryAndGitPathsAndMarksClaudeFolders)
{
    makeFolder(".claude/projects/-p/.git");
    const QString folder = path(".claude/projects/-p");
    auto &cache = ClaudeProject::FolderCache::shared();
    // Stores an entry with an empty session list; has_value() below therefore asks whether the
    // entry is still there, not whether it has sessions.
    cache.store(folder, Date(1), Date::now(), {});
    const auto watcher = startWatcher();

    write(".claude/projects/-p/s.jsonl.lock");
    write(".claude/projects/-p/s.tmp");
    write(".claude/projects/-p/.git/index");
    pumpEvents(200);
    EXPECT_TRUE(m_notices.empty());
    EXPECT_TRUE(cache.sessions(folder, Date(1), Date::now()).has_value());

    // An ignored and a real path change together: the notice may name only the transcript, and the
    // folder's cached entry must be gone.
    write(".claude/projects/-p/s.jsonl.lock");
    write(".claude/projects/-p/s.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    EXPECT_EQ(m_notices[0], QStringList{path(".claude/projects/-p/s.jsonl")});
    EXPECT_FALSE(cache.sessions(folder, Date(1), Date::now()).has_value());
}

TEST_F(SessionWatcherTest, WatchesAStoreDeletedAndMadeAgain)
{
    makeFolder(".codex/sessions");
    const auto watcher = startWatcher();
    ASSERT_EQ(watcher->watchedRoots(), QStringList{path(".codex/sessions")});

    ASSERT_TRUE(QDir(path(".codex/sessions")).removeRecursively());
    // Only the sessions folder was deleted, so .codex remains and becomes the place to wait for
    // its return.
    ASSERT_TRUE(pumpUntil([&] { return watcher->ancestorFolders().contains(path(".codex")); }));
    EXPECT_TRUE(watcher->watchedRoots().isEmpty());

    makeFolder(".codex/sessions");
    ASSERT_TRUE(pumpUntil([&] { return watcher->watchedRoots().contains(path(".codex/sessions")); }));
    // Remaking the store may itself be reported, so earlier notices are cleared before the write
    // under test.
    m_notices.clear();
    write(".codex/sessions/rollout.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    EXPECT_TRUE(m_notices.back().contains(path(".codex/sessions/rollout.jsonl")));
}

TEST_F(SessionWatcherTest, SeesAppendsToSubAgentTranscripts)
{
    makeFolder(".claude/projects/-p/s1/subagents");
    makeFolder(".claude/projects/-p/s1/tool-results");
    const auto watcher = startWatcher();

    // Only a session's sub-agent folder is watched, not its other folders.
    write(".claude/projects/-p/s1/tool-results/r.txt");
    pumpEvents(150);
    EXPECT_TRUE(m_notices.empty());

    write(".claude/projects/-p/s1/subagents/agent-a.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    EXPECT_EQ(m_notices.back(), QStringList{path(".claude/projects/-p/s1/subagents/agent-a.jsonl")});

    // A session folder made while watching gets its sub-agent folder watched too.
    m_notices.clear();
    makeFolder(".claude/projects/-p/s2/subagents");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    m_notices.clear();
    write(".claude/projects/-p/s2/subagents/agent-b.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    EXPECT_TRUE(m_notices.back().contains(path(".claude/projects/-p/s2/subagents/agent-b.jsonl")));
}

TEST_F(SessionWatcherTest, WatchesAnOldSessionFolderOnceItsSessionResumes)
{
    // More session folders than are watched from the start: the oldest is left out.
    for (int session = 0; session < 300; ++session)
        makeFolder(QStringLiteral(".claude/projects/-p/s%1/subagents").arg(session));
    // Backdating s0 by 86400 seconds, one day, makes it the oldest of the 300. This comes after
    // its subagents folder is made, since adding an entry would refresh the modification time.
    const timespec dayAgo{::time(nullptr) - 86400, 0};
    const timespec times[2] = {dayAgo, dayAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(".claude/projects/-p/s0")).constData(), times, 0), 0);
    // A budget of 2000 is well above the 600 session and subagents folders, so running out of
    // budget is not what leaves s0 out.
    const auto watcher = startWatcher(2000);
    EXPECT_TRUE(watcher->isWatching());
    // Watching all 300 session folders and their 300 subagents folders would alone take 600
    // watches.
    EXPECT_LT(watcher->watchCount(), 600);

    write(".claude/projects/-p/s0/subagents/agent-a.jsonl");
    pumpEvents(150);
    EXPECT_TRUE(m_notices.empty());

    // The session resumes: its transcript grows, and its sub-agents are seen from then on.
    write(".claude/projects/-p/s0.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    m_notices.clear();
    write(".claude/projects/-p/s0/subagents/agent-a.jsonl");
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
    EXPECT_EQ(m_notices.back(), QStringList{path(".claude/projects/-p/s0/subagents/agent-a.jsonl")});
}

TEST_F(SessionWatcherTest, WatchLimitDegradesToPeriodicReload)
{
    makeFolder(".claude/projects/-a");
    makeFolder(".claude/projects/-b");
    // The projects folder with -a and -b already makes three folders, one more than the budget of
    // 2.
    const auto watcher = startWatcher(2);
    ASSERT_TRUE(pumpUntil([&] { return !watcher->isWatching(); }));
    write(".claude/history.jsonl");
    // Any notice will do here; which paths it lists is not checked.
    ASSERT_TRUE(pumpUntil([&] { return !m_notices.empty(); }));
}

} // namespace
} // namespace kestrune
