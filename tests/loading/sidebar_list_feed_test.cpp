#include "loading/sidebar_list_feed.h"

#include "base/background_work.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::Session;

DataLoader::Update update(int sessions)
{
    std::vector<Session> list;
    for (int i = 0; i < sessions; ++i) {
        const QString id = QStringLiteral("s%1").arg(i);
        list.emplace_back(QStringLiteral("about ") + id, id, "/store/" + id, QStringLiteral("p"), Date(100 - i),
                          Agent::ProviderType::Claude);
    }
    return {1, {Project(QStringLiteral("/home/u/p"), QStringLiteral("/home/u/p"), nullptr, std::move(list), true)}};
}

qsizetype sessionCount(const SidebarListFeed::Ready &ready)
{
    return qsizetype(ready.update.projects.front().sessions.size());
}

// The tasks the feed hands to its thread, run when the test says.
struct ManualThread {
    std::vector<std::function<void()>> tasks;
    SidebarListFeed::Run run()
    {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    void runAll()
    {
        for (auto waiting = std::exchange(tasks, {}); auto &task : waiting)
            task();
    }
};

// The loader hands on a whole list every 0.4 s; on a loaded machine the main thread may get to them slower than
// they come: only the newest is made and taken, and each list waits on one task at most.
TEST(SidebarListFeed, MakesAndHandsOnOnlyTheNewestListWithItsRows)
{
    ManualThread thread;
    int readyCalls = 0;
    std::shared_ptr<SidebarListFeed> feed;
    feed = SidebarListFeed::make(
        [&] {
            // A list that comes once one is made replaces it while it is not taken, and is not told of again.
            if (++readyCalls == 1)
                feed->put(update(4));
        },
        thread.run());
    EXPECT_TRUE(feed->isEmpty());
    feed->put(update(1));
    feed->put(update(2));
    feed->put(update(3));
    EXPECT_EQ(thread.tasks.size(), 1u);
    EXPECT_FALSE(feed->isEmpty());
    EXPECT_FALSE(feed->take());

    thread.runAll();
    EXPECT_EQ(readyCalls, 1);
    // The task that told had said it was done: the list put then has a task of its own.
    EXPECT_EQ(thread.tasks.size(), 1u);
    EXPECT_FALSE(feed->isEmpty());
    thread.runAll();
    EXPECT_EQ(readyCalls, 1);
    EXPECT_TRUE(thread.tasks.empty());
    EXPECT_FALSE(feed->isEmpty());
    std::optional<SidebarListFeed::Ready> ready = feed->take();
    ASSERT_TRUE(ready);
    EXPECT_EQ(sessionCount(*ready), 4);
    ASSERT_TRUE(ready->rows);
    ASSERT_EQ(ready->rows->sessions.size(), 1u);
    ASSERT_EQ(ready->rows->sessions[0].size(), 4u);
    EXPECT_EQ(ready->rows->sessions[0][3]->previewText, QStringLiteral("about s3"));
    EXPECT_TRUE(feed->isEmpty());
    EXPECT_FALSE(feed->take());

    // Once taken, the next list made is told of again.
    feed->put(update(5));
    thread.runAll();
    EXPECT_EQ(readyCalls, 2);
    ready = feed->take();
    ASSERT_TRUE(ready);
    EXPECT_EQ(sessionCount(*ready), 5);
}

// The main thread, told of a list, takes it and then asks whether another is on its way; when none is, the first
// load is over and nothing tells it again. It may get there before the rows' thread's next turn, which the calls
// here force: the answer it gets then must already be the final one, both for the last list and for one that came
// while the list before it was shown.
TEST(SidebarListFeed, TheMainThreadToldOfTheLastListFindsNothingOnItsWay)
{
    ManualThread thread;
    std::shared_ptr<SidebarListFeed> feed;
    std::vector<qsizetype> shown;
    bool ended = false;
    feed = SidebarListFeed::make(
        [&] {
            std::optional<SidebarListFeed::Ready> ready = feed->take();
            ASSERT_TRUE(ready);
            shown.push_back(sessionCount(*ready));
            if (shown.size() == 1)
                feed->put(update(2));
            ended = feed->isEmpty();
        },
        thread.run());
    feed->put(update(1));
    for (int turn = 0; turn < 4 && !thread.tasks.empty(); ++turn)
        thread.runAll();
    EXPECT_EQ(shown, (std::vector<qsizetype>{1, 2}));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(thread.tasks.empty());
}

// A shown list leaves the rows it came with and the values of the projects it replaced: tens of thousands of
// sessions, which the rows' thread frees.
TEST(SidebarListFeed, WhatAShownListLeftOverIsFreedOnTheRowsThread)
{
    ManualThread thread;
    const auto feed = SidebarListFeed::make({}, thread.run());
    feed->put(update(2));
    thread.runAll();
    std::optional<SidebarListFeed::Ready> ready = feed->take();
    ASSERT_TRUE(ready && ready->rows);
    const std::weak_ptr<const SidebarRows> rows = ready->rows;
    feed->drop(std::move(ready->rows), std::move(ready->update.projects));
    ready.reset();
    ASSERT_EQ(thread.tasks.size(), 1u);
    EXPECT_FALSE(rows.expired());
    thread.runAll();
    EXPECT_TRUE(rows.expired());
}

TEST(SidebarListFeed, MakesTheRowsOnAThreadOfTheirOwn)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::thread::id> madeOn;
    const auto feed = SidebarListFeed::make([&] {
        const std::lock_guard lock(mutex);
        madeOn = std::this_thread::get_id();
        wake.notify_all();
    });
    feed->put(update(3));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::minutes(1), [&] { return madeOn.has_value(); }));
    }
    EXPECT_NE(*madeOn, std::this_thread::get_id());
    const auto ready = feed->take();
    ASSERT_TRUE(ready && ready->rows);
    EXPECT_EQ(ready->rows->sessions[0][0]->previewText, QStringLiteral("about s0"));
}

TEST(SidebarListFeedDeathTest, NothingIsMadeOnceTheQuitHasBegun)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ManualThread thread;
            const auto feed = SidebarListFeed::make({}, thread.run());
            feed->put(update(2));
            (void)BackgroundWork::shared().stopAll(std::chrono::seconds(60));
            // The list put before is dropped unmade, and one put now starts nothing: the feed ends empty.
            thread.runAll();
            feed->put(update(3));
            std::_Exit(thread.tasks.empty() && feed->isEmpty() && !feed->take() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
