/*
 * Drives the search indexer from its scheduling rules up to the real thing. The worker tests pass
 * in recording services and a clock moved by hand, so update(), storesChanged(), wake() and
 * finished() run synchronously and their effects are read from lists of builds, retries and
 * wake-ups. A build started there stays active until the test reports it finished, which frees its
 * place for the next one. The folder tests check which index folder an environment gives and which
 * older ones are removed. The last tests run the process's own indexer on real files, once
 * normally and once during a quit.
 */
#include "search/search_indexer.h"

#include "../thread_names.h"
#include "base/background_work.h"
#include "model/text_helpers.h"
#include "search/content_search_index.h"
#include "search_test_support.h"

#include <QThread>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using SearchIndexer::Worker;

// Makes a session whose date decides its place in the build order: a higher number is newer and is
// built earlier. Two calls with the same path give sessions with the same key, whatever their
// dates.
Agent::Session at(const QString &path, double modified)
{
    return testing::session(path, Agent::ProviderType::Claude, Date(modified));
}

// Holds a worker together with everything it asks for. Nothing happens by itself here: a test
// moves the clock, says what the index holds and reports builds as finished, then compares the
// recorded calls.
class IndexerWorker : public ::testing::Test {
protected:
    struct Build {
        SessionKey key;
        Agent::Session session;
    };
    std::vector<Build> builds;
    std::vector<std::pair<double, SessionKey>> retries;
    std::vector<std::unordered_set<SessionKey>> prunes;
    // The answer to isIndexed(). A recorded build does not add to it; finishAll() or the test
    // does, so a key left out plays a session whose text the index lacks or has lost.
    std::unordered_set<SessionKey> indexed;
    int legacyRemovals = 0;
    int saves = 0;
    int premaps = 0;
    double clock = 1000;
    // Stored as absolute times on the test clock, so requests made at different moments can be
    // compared directly.
    std::vector<double> wakes; // when each asked-for wake-up is due
    // Declared after the records its services write to, so they exist before the worker does and
    // outlive it.
    Worker worker{services()};

    Worker::Services services()
    {
        Worker::Services services;
        services.removeLegacyIndexes = [this] { ++legacyRemovals; };
        services.prune = [this](const std::unordered_set<SessionKey> &keeping) { prunes.push_back(keeping); };
        services.isIndexed = [this](const Agent::Session &session) { return indexed.contains(session.key()); };
        services.scheduleSave = [this] { ++saves; };
        services.premap = [this](const Agent::Session &) { ++premaps; };
        // Only records the build. The worker counts it as running until finished() is called with
        // its key.
        services.startBuild = [this](const SessionKey &key, const Agent::Session &session,
                                     std::shared_ptr<const Agent::Project>) { builds.push_back({key, session}); };
        services.retryLater = [this](double seconds, const SessionKey &key) { retries.emplace_back(seconds, key); };
        services.now = [this] { return clock; };
        services.wakeLater = [this](double seconds) { wakes.push_back(clock + seconds); };
        return services;
    }

    static Agent::Project project(const QString &path, std::vector<Agent::Session> sessions)
    {
        return Agent::Project(path, path, nullptr, std::move(sessions), true);
    }

    // Ends every running build, as the index would answer, in the order they started.
    void finishAll()
    {
        // Loops until nothing is active, because each finished() may start another build.
        while (!worker.queue().active.empty()) {
            // Walks a copy: finished() can append to builds while the loop runs, which would
            // invalidate its iterators. Keys that have already ended are skipped by the check for
            // active ones.
            for (const auto &build : std::vector<Build>(builds)) {
                if (worker.queue().active.contains(build.key)) {
                    // Marked as held before finished() is called, in the order a real build would
                    // have it: the text is there by the time the worker hears of the end.
                    indexed.insert(build.key);
                    worker.finished(build.key, std::nullopt);
                }
            }
        }
    }

    // Runs the builds started so far, and those they lead to, through a real index.
    void runBuilds(ContentSearchIndex &index)
    {
        const Agent::Project project(u"p"_s, u"/p"_s);
        // Goes by position and reads the size anew each round, since finished() may append builds
        // that must run in the same call. The position is kept between calls, so a build runs
        // once.
        for (; run < builds.size(); ++run) {
            // A copy, because finished() may make the vector grow and a reference into it would
            // dangle while its key is still in use.
            const Build build = builds[run];
            const auto outcome = index.index(build.session, project);
            worker.finished(build.key, outcome.retryDelay());
        }
    }
    // The position of the next build that runBuilds() has to run. It assumes builds only grows: a
    // test that clears the list must not mix that with runBuilds() unless it resets this too.
    size_t run = 0;

    [[nodiscard]] std::vector<QString> builtIds() const
    {
        std::vector<QString> ids;
        for (const auto &build : builds)
            ids.push_back(build.session.id());
        return ids;
    }
};

TEST_F(IndexerWorker, BuildsTheNewestTwoAtATime)
{
    // The older project comes first in the list, so a worker that followed list order would start
    // with o0. By date the 50 sessions run from n24 at 1024 down to o0 at 100.
    std::vector<Agent::Session> older;
    std::vector<Agent::Session> newer;
    for (int number = 0; number < 25; ++number) {
        older.push_back(at(u"/a/o%1.jsonl"_s.arg(number), 100 + number));
        newer.push_back(at(u"/b/n%1.jsonl"_s.arg(number), 1000 + number));
    }
    const std::vector<Agent::Project> projects{project(u"/a"_s, older), project(u"/b"_s, newer)};
    worker.update(projects);
    EXPECT_EQ(legacyRemovals, 1);
    ASSERT_EQ(prunes.size(), 1u);
    EXPECT_EQ(prunes[0].size(), 50u);
    EXPECT_EQ(builtIds(), (std::vector<QString>{u"n24"_s, u"n23"_s}));
    // Two of the 50 are running, which leaves 48 waiting.
    EXPECT_EQ(worker.queue().queued.size(), 48u);

    indexed.insert(builds[1].key);
    worker.finished(builds[1].key, std::nullopt);
    // One free place is enough to start the next build; n24 is still running at this point.
    EXPECT_EQ(builds.back().session.id(), u"n22"_s);
    finishAll();
    EXPECT_EQ(builds.size(), 50u);
    EXPECT_EQ(builds.back().session.id(), u"o0"_s);
    // One save is asked for over the whole run of 50 builds, not one per build.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(premaps, 50);

    // Everything held and unchanged: a second update builds nothing, and premapping happened once.
    worker.update(projects);
    EXPECT_EQ(builds.size(), 50u);
    EXPECT_EQ(legacyRemovals, 1);
    EXPECT_EQ(prunes.size(), 1u);
    EXPECT_EQ(premaps, 50);
}

TEST_F(IndexerWorker, TheFirstUpdateAsksForEverySessionLaterOnesOnlyForChangedOnes)
{
    const auto a = at(u"/p/a.jsonl"_s, 10);
    const auto b = at(u"/p/b.jsonl"_s, 20);
    // Both are held already, and the first update asks for them all the same. From the second one
    // on, being held with an unchanged date is enough to be left alone.
    indexed = {a.key(), b.key()};
    worker.update(std::vector{project(u"/p"_s, {a, b})});
    EXPECT_EQ(builds.size(), 2u);
    finishAll();

    const auto changed = at(u"/p/b.jsonl"_s, 30);
    const auto added = at(u"/p/c.jsonl"_s, 5);
    builds.clear();
    // Moves past the pacing interval. Otherwise b, built a moment ago, would be held back instead
    // of starting at once.
    clock += SearchBuildPacing<SessionKey>::kInterval;
    worker.update(std::vector{project(u"/p"_s, {a, changed, added})});
    // b is asked for because its date went from 20 to 30, c because it is new. c starts although
    // it is the oldest of the three, as a needs no build.
    EXPECT_EQ(builtIds(), (std::vector<QString>{u"b"_s, u"c"_s}));

    // A session whose text the index lost is built again, though its date is the same.
    finishAll();
    builds.clear();
    clock += SearchBuildPacing<SessionKey>::kInterval;
    indexed.erase(a.key());
    worker.update(std::vector{project(u"/p"_s, {a, changed, added})});
    EXPECT_EQ(builtIds(), std::vector<QString>{u"a"_s});
}

TEST_F(IndexerWorker, KeepsTheNewestOfSessionsWithOneKey)
{
    const auto old = at(u"/p/a.jsonl"_s, 10);
    const auto fresh = at(u"/p/a.jsonl"_s, 20);
    // Both projects list the same path, so the two sessions share a key. They lead to a single
    // build, which must use the session dated 20.
    worker.update(std::vector{project(u"/p"_s, {old}), project(u"/q"_s, {fresh})});
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].session.lastModified(), Date(20));
}

TEST_F(IndexerWorker, QueuesTheSessionsOfAChangedStoreFirst)
{
    struct Case {
        const char *name;
        QString store;
        QString changed;
        bool queued;
    };
    // For the ancestor cases, count upwards from the changed path: from /s/a/b/c/d/f the parents
    // are /s/a/b/c/d, /s/a/b/c, /s/a/b, /s/a and then /s, the fifth. With one more level /s is the
    // sixth and no longer looked at.
    const Case cases[] = {
        {"the file itself", u"/x/a.jsonl"_s, u"/x/a.jsonl"_s, true},
        {"a database's write-ahead log", u"/x/chat.db"_s, u"/x/chat.db-wal"_s, true},
        {"its shared memory", u"/x/chat.db"_s, u"/x/chat.db-shm"_s, true},
        {"its journal", u"/x/chat.db"_s, u"/x/chat.db-journal"_s, true},
        {"an unclean path", u"/x/a.jsonl"_s, u"/x//y/../a.jsonl"_s, true},
        {"the store is the fifth ancestor", u"/s"_s, u"/s/a/b/c/d/f"_s, true},
        {"the sixth ancestor is too far", u"/s"_s, u"/s/a/b/c/d/e/f"_s, false},
        {"a sibling", u"/x/a.jsonl"_s, u"/x/b.jsonl"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = at(c.store, 1);
        const auto other = at(u"/other/a.jsonl"_s, 2);
        const std::vector projects{project(u"/p"_s, {other, target})};
        worker.update(projects);
        // All cases share one worker. Ending every build, clearing the record and moving past the
        // interval leaves only the store change to start something in the steps below.
        finishAll();
        builds.clear();
        clock += SearchBuildPacing<SessionKey>::kInterval;
        worker.storesChanged(std::vector{c.changed});
        // At most one build: the other session lies outside the changed path and must not be
        // started along with it.
        EXPECT_EQ(builds.size(), c.queued ? 1u : 0u);
        finishAll();
    }
}

TEST_F(IndexerWorker, BuildsAChangedSessionOnceMoreAfterItsRunningBuild)
{
    const auto a = at(u"/p/a.jsonl"_s, 30);
    const auto b = at(u"/p/b.jsonl"_s, 20);
    const auto c = at(u"/p/c.jsonl"_s, 10);
    worker.update(std::vector{project(u"/p"_s, {a, b, c})});
    ASSERT_EQ(builtIds(), (std::vector<QString>{u"a"_s, u"b"_s}));
    // Three reports during the running build add up to a single further one.
    for (int times = 0; times < 3; ++times)
        worker.storesChanged(std::vector{a.filePath()});
    // Leaves a out on purpose while its first build runs, so the update below asks for it as well.
    // That request has to merge with the three before it.
    indexed = {b.key(), c.key()};
    // A later update while a's first build runs: its text is not held yet, so it asks again too.
    worker.update(std::vector{project(u"/p"_s, {a, b, c})});
    // The interval since a's first build has to pass, or its second one would be held back when
    // the first ends.
    clock += SearchBuildPacing<SessionKey>::kInterval;
    worker.finished(a.key(), std::nullopt);
    // The second build of a takes the freed place ahead of c, which has waited since the first
    // update.
    EXPECT_EQ(builtIds(), (std::vector<QString>{u"a"_s, u"b"_s, u"a"_s}));
    worker.finished(b.key(), std::nullopt);
    worker.finished(a.key(), std::nullopt);
    EXPECT_EQ(builtIds(), (std::vector<QString>{u"a"_s, u"b"_s, u"a"_s, u"c"_s}));
}

TEST_F(IndexerWorker, AWaitingSessionReportedChangedKeepsItsPlace)
{
    std::vector<Agent::Session> sessions;
    // Falling dates, 100 down to 96, make the build order equal to the numbering.
    for (int number = 0; number < 5; ++number)
        sessions.push_back(at(u"/p/%1.jsonl"_s.arg(number), 100 - number));
    worker.update(std::vector{project(u"/p"_s, sessions)});
    // Session 4 is still waiting here, behind 2 and 3. Its coming build will read the changed file
    // anyway, so the report does not move it forward.
    worker.storesChanged(std::vector{sessions[4].filePath()});
    finishAll();
    EXPECT_EQ(builtIds(), (std::vector<QString>{u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s}));
}

TEST_F(IndexerWorker, DropsASessionThatLeftTheListWhileWaiting)
{
    const auto a = at(u"/p/a.jsonl"_s, 30);
    const auto b = at(u"/p/b.jsonl"_s, 20);
    const auto gone = at(u"/p/gone.jsonl"_s, 10);
    // a and b take both places, so gone is still waiting when the next list leaves it out.
    worker.update(std::vector{project(u"/p"_s, {a, b, gone})});
    // Without this the second update would ask for a and b again and their ids would appear twice.
    indexed = {a.key(), b.key()};
    worker.update(std::vector{project(u"/p"_s, {a, b})});
    finishAll();
    EXPECT_EQ(builtIds(), (std::vector<QString>{u"a"_s, u"b"_s}));
    EXPECT_TRUE(worker.queue().isIdle());
}

TEST_F(IndexerWorker, RetriesAfterTheWaitTheIndexAsksFor)
{
    const auto a = at(u"/p/a.jsonl"_s, 30);
    worker.update(std::vector{project(u"/p"_s, {a})});
    for (const double delay : {5.0, 30.0, 120.0}) {
        worker.finished(a.key(), delay);
        ASSERT_FALSE(retries.empty());
        // The worker adds half a second to the delay it is given: 5 becomes 5.5, 30 becomes 30.5
        // and 120 becomes 120.5.
        EXPECT_EQ(retries.back(), std::pair(delay + 0.5, a.key()));
        clock += delay + 0.5;
        // Does what the retry timer would do once the wait is over.
        worker.enqueue(a.key());
    }
    const auto before = retries.size();
    worker.finished(a.key(), std::nullopt); // given up
    EXPECT_EQ(retries.size(), before);
    // The first build and one after each of the three delays. Ending without a delay asks for no
    // retry, even though the text is not held.
    EXPECT_EQ(builds.size(), 4u);
}

TEST_F(IndexerWorker, BuildsAGrowingSessionOncePerIntervalAndAgainAfterItsLastChange)
{
    using Pacing = SearchBuildPacing<SessionKey>;
    testing::IndexHarness harness;
    const auto index = harness.open();
    // Gives one transcript record, whose indexed text is "line" and the number, followed by a
    // newline.
    const auto line = [](int number) {
        return R"({"type":"user","message":{"role":"user","content":"line )" + QByteArray::number(number)
               + R"("},"uuid":"u)" + QByteArray::number(number) + R"(","timestamp":"2026-03-02T09:00:00Z"})" "\n";
    };
    std::vector<Agent::Session> sessions;
    std::vector<QString> paths;
    for (int number = 0; number < 3; ++number) {
        const QString path = harness.root.path() + u"/s%1.jsonl"_s.arg(number);
        testing::IndexHarness::writeFileAt(path, line(0));
        sessions.push_back(at(path, 100 + number));
        paths.push_back(path);
    }
    const auto appendToAll = [&](int number) {
        for (const auto &path : paths) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(line(number));
        }
    };
    worker.update(std::vector{project(harness.root.path(), sessions)});
    // The update starts two builds; the third follows while these run. The clock stands still
    // meanwhile, so all three sessions have the same build time.
    runBuilds(*index);
    ASSERT_EQ(builds.size(), 3u);
    const double firstBuilds = clock;

    // Ten appends to each session within its interval, each reported: nothing is built meanwhile, and one
    // wake-up is asked for all of them.
    for (int number = 1; number <= 10; ++number) {
        clock += 0.25;
        appendToAll(number);
        worker.storesChanged(paths);
        // Runs whatever the report may have started, so a build let through too early would show
        // up in the count below.
        runBuilds(*index);
    }
    EXPECT_EQ(builds.size(), 3u);
    ASSERT_EQ(wakes.size(), 1u);
    // The due time counts from the builds, not from the last append: with the builds at 1000 it is
    // 1000 plus the interval and the batch window.
    EXPECT_DOUBLE_EQ(wakes[0], firstBuilds + Pacing::kInterval + Pacing::kBatchWindow);

    // A wake-up that comes early keeps them waiting and asks again.
    worker.wake();
    EXPECT_EQ(builds.size(), 3u);
    ASSERT_EQ(wakes.size(), 2u);
    // The second request is made later but for a shorter wait, so both are due at the same moment.
    EXPECT_DOUBLE_EQ(wakes.back(), wakes.front());

    // When it is due, each session is built once more, and its last line is found.
    clock = wakes.back();
    worker.wake();
    // Again only two builds start at once, and the third needs one of them to end.
    runBuilds(*index);
    ASSERT_EQ(builds.size(), 6u);
    for (const auto &session : sessions) {
        EXPECT_EQ(std::count_if(builds.begin(), builds.end(), [&](const Build &build) { return build.key == session.key(); }), 2);
        EXPECT_TRUE(testing::textOf(index->entry(session)).endsWith("line 9\nline 10\n"));
    }

    // A session that stayed quiet for its interval is built as soon as it changes.
    clock += Pacing::kInterval;
    // All three files grow but only the first is reported, so just one build is added, the
    // seventh.
    appendToAll(11);
    worker.storesChanged(std::vector{paths[0]});
    EXPECT_EQ(builds.size(), 7u);
}

TEST_F(IndexerWorker, IgnoresStoreChangesBeforeTheFirstList)
{
    worker.storesChanged(std::vector{u"/p/a.jsonl"_s});
    // Before the first list no session is known that the path could belong to, and the removal of
    // old indexes waits for that list too.
    EXPECT_TRUE(builds.empty());
    EXPECT_EQ(legacyRemovals, 0);
}

using IndexerWorkerDeathTest = IndexerWorker;

// A list of tens of thousands of sessions keeps the worker for seconds on a loaded machine, and the quit waits
// for it: once the quit has begun a list prunes, queues and builds nothing, the first one of a run or a later one.
TEST_F(IndexerWorkerDeathTest, AListTakenOnceTheQuitHasBegunChangesNothing)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In this style the child runs the test anew with its own fixture, so its records are judged
    // there and reach the parent only as the exit code. One list is handled before the quit, which
    // accounts for the single prune, removal and build; after it, a new worker and the used one
    // each get a list that must add nothing.
    EXPECT_EXIT(
        {
            worker.update(std::vector{project(u"/p"_s, {at(u"/p/a.jsonl"_s, 1)})});
            finishAll();
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();

            Worker first{services()};
            first.update(std::vector{project(u"/p"_s, {at(u"/p/a.jsonl"_s, 1), at(u"/p/b.jsonl"_s, 2)})});
            worker.update(std::vector{project(u"/p"_s, {at(u"/p/a.jsonl"_s, 3), at(u"/p/c.jsonl"_s, 4)})});
            const bool untouched = prunes.size() == 1 && legacyRemovals == 1 && builds.size() == 1
                                   && first.queue().isIdle() && worker.queue().isIdle();
            if (!untouched)
                std::fprintf(stderr, "prunes %zu, builds %zu\n", prunes.size(), builds.size());
            std::_Exit(stopped && untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SearchIndexerFolder, FollowsTheEnvironment)
{
    const QString cache = u"/home/me/.cache/kestrune"_s;
    struct Case {
        const char *name;
        SearchIndexer::Environment environment;
        std::optional<QString> folder;
    };
    // The folder for a moved home carries the first 16 hex digits of the SHA-256 of the home's
    // path, so different homes sharing one cache folder keep separate indexes.
    const QString homeFolder = cache + u"/SearchIndex-v4-home-"_s + sha256Hex(u"/data/home"_s).left(16);
    // A named folder comes before the other rules, even in tests and with a moved home, and loses
    // its trailing slash. Without one, tests get no folder at all, and neither does an environment
    // that has no cache folder.
    const Case cases[] = {
        {"the user's own", {false, std::nullopt, std::nullopt, cache}, cache + u"/SearchIndex-v4"_s},
        {"an explicit folder", {false, std::nullopt, u"/tmp/idx/"_s, cache}, u"/tmp/idx"_s},
        {"tests have none", {true, std::nullopt, std::nullopt, cache}, std::nullopt},
        {"tests that name one", {true, u"/data/home"_s, u"/tmp/idx"_s, cache}, u"/tmp/idx"_s},
        {"a moved home gets its own", {false, u"/data/home"_s, std::nullopt, cache}, homeFolder},
        {"an explicit empty folder means the default", {false, u"/data/home"_s, u""_s, cache}, cache + u"/SearchIndex-v4"_s},
        {"no cache folder", {false, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchIndexer::indexDirectoryFor(c.environment), c.folder);
    }
    const auto relative = SearchIndexer::indexDirectoryFor({false, std::nullopt, u"rel/idx"_s, cache});
    ASSERT_TRUE(relative);
    // A relative folder is made absolute, so a later change of the working directory cannot move
    // the index.
    EXPECT_TRUE(relative->startsWith(u'/'));
}

TEST(SearchIndexerFolder, RemovesOnlyUnusedOlderIndexesBesideItsOwn)
{
    QTemporaryDir root;
    // Else the folders would be made, and removed, under "/cache", where some may be there already.
    ASSERT_TRUE(root.isValid()) << root.errorString().toStdString();
    const QString cache = root.path() + u"/cache"_s;
    const auto folder = [&](int version) { return cache + u"/SearchIndex-v%1"_s.arg(version); };
    for (int version = 1; version <= 4; ++version)
        ASSERT_TRUE(QDir().mkpath(folder(version) + u"/data"_s));
    // Gives the three older folders different states: 1 has no lock file, 2 has one that is taken
    // below, and 3 has one that nobody holds.
    for (int version = 2; version <= 3; ++version) {
        QFile lock(folder(version) + u"/lock"_s);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    // A lock from flock() belongs to the open file, not to the process, so holding it through this
    // descriptor keeps out another open of the same file even from within this test.
    const int held = ::open(QFile::encodeName(folder(2) + u"/lock"_s).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // An index folder elsewhere removes nothing.
    SearchIndexer::removeLegacyIndexesIn(cache, root.path() + u"/elsewhere/SearchIndex-v4"_s);
    EXPECT_TRUE(QDir(folder(1)).exists());

    SearchIndexer::removeLegacyIndexesIn(cache, folder(4));
    // A missing lock file counts as unused, just like the free one in folder 3.
    EXPECT_FALSE(QDir(folder(1)).exists());
    EXPECT_TRUE(QDir(folder(2)).exists()); // another copy of the program holds it
    EXPECT_FALSE(QDir(folder(3)).exists());
    EXPECT_TRUE(QDir(folder(4) + u"/data"_s).exists());
    ::close(held);

    // A link in an old folder's place is not followed.
    ASSERT_TRUE(QDir(folder(2)).removeRecursively());
    // Folder 1 now leads to the current index, so removing through the link would delete the data
    // in folder 4.
    ASSERT_TRUE(QFile::link(folder(4), folder(1)));
    SearchIndexer::removeLegacyIndexesIn(cache, folder(4));
    EXPECT_TRUE(QDir(folder(4) + u"/data"_s).exists());
}

// The process's indexer end to end: a listed transcript is built in the background and saved at flush.
TEST(SearchIndexer, BuildsTheListedSessionsInTheBackground)
{
    QTemporaryDir root;
    // Tests have no index folder unless one is named, so it is named before the indexer is used,
    // inside the temporary folder.
    qputenv("KESTRUNE_INDEX_DIR", QFile::encodeName(root.path() + u"/index"_s));
    const QString path = root.path() + u"/a.jsonl"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"type":"user","message":{"role":"user","content":"find this needle"},"uuid":"u1","timestamp":"2026-03-02T09:00:00Z"})"
               "\n");
    // Writes out what QFile still buffers, so the background build reads the complete line.
    file.close();
    const auto listed = testing::session(path);
    SearchIndexer::update(std::vector{Agent::Project(u"/p"_s, u"/p"_s, nullptr, {listed}, true)});

    bool idle = false;
    // Waits up to 1,000 times 10 ms, about ten seconds, and stops as soon as the indexer is idle.
    for (int attempt = 0; attempt < 1000 && !idle; ++attempt) {
        idle = SearchIndexer::isIdle();
        if (!idle)
            QThread::msleep(10);
    }
    ASSERT_TRUE(idle);
    // Idle only once the build has ended.
    const auto entry = ContentSearchIndex::shared().entry(listed);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->original.view(), "find this needle\n");
    SearchIndexer::flush();
    // The manifest is looked for only after flush(), as the end of a build does not promise that
    // it has been written.
    EXPECT_TRUE(QFile::exists(root.path() + u"/index/manifest.json"_s));
    qunsetenv("KESTRUNE_INDEX_DIR");
}

// At quit the loader's last callback hands the indexer the list while the stop waits for the loader: the
// indexer's first use, at the worst time.
TEST(SearchIndexerDeathTest, AListHandedOverDuringTheQuitStartsNothing)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: zero needs a completed stop, no queue thread, an
    // idle indexer and nothing built. The thread is looked for by 15 characters because Linux
    // keeps no more of a thread's name.
    EXPECT_EXIT(
        {
            QTemporaryDir root;
            qputenv("KESTRUNE_INDEX_DIR", QFile::encodeName(root.path() + u"/index"_s));
            const QString path = root.path() + u"/a.jsonl"_s;
            QFile file(path);
            (void)file.open(QIODevice::WriteOnly);
            file.write(R"({"type":"user","message":{"role":"user","content":"a prompt"},"uuid":"u1"})" "\n");
            file.close();
            const auto listed = testing::session(path);
            const auto loader = BackgroundWork::shared().add({u"loader"_s, {}, [&](BackgroundWork::Clock::time_point) {
                // Called from within stopAll(), so the quit has begun when the list and the store
                // change arrive. Both calls must return without starting a queue or a build.
                SearchIndexer::update(std::vector{Agent::Project(u"/p"_s, u"/p"_s, nullptr, {listed}, true)});
                SearchIndexer::storesChanged(std::vector{path});
                return true;
            }});
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();
            const bool idle = SearchIndexer::isIdle();
            // A queue's thread names itself, by the end of its label, before its first task: the one of isIdle().
            const bool noQueue = !testing::threadNames().contains(u"e.searchIndexer"_s);
            const bool nothingBuilt = !ContentSearchIndex::shared().isIndexed(listed);
            if (!noQueue || !idle || !nothingBuilt)
                std::fprintf(stderr, "queue thread %d, busy %d, built %d\n", !noQueue, !idle, !nothingBuilt);
            root.remove(); // _Exit runs no destructor
            std::_Exit(stopped && noQueue && idle && nothingBuilt ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
