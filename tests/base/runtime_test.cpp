#include "base/background_work.h"
#include "base/blocking_pool.h"
#include "base/date.h"
#include "base/delay_timer.h"
#include "base/guarded.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/pool_task.h"
#include "base/repeating_task.h"
#include "base/result.h"
#include "base/saturating.h"
#include "base/serial_queue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QScopeGuard>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

namespace kestrune {
namespace {

TEST(SerialQueue, RunsTasksInOrderOnOneThread)
{
    std::vector<int> order;
    std::thread::id worker;
    bool oneThread = true;
    {
        SerialQueue queue(QStringLiteral("kestrune.test"));
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                if (i == 0)
                    worker = std::this_thread::get_id();
                oneThread = oneThread && std::this_thread::get_id() == worker;
                order.push_back(i);
            });
        }
        bool ranInline = false;
        queue.sync([&] { queue.sync([&] { ranInline = queue.isCurrent(); }); });
        EXPECT_TRUE(ranInline);
    }
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(oneThread);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(RepeatingTask, ABurstOfCallsForARunMakesOneRunAfterTheGap)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable ran;
    std::vector<Clock::time_point> runs;
    // The first run lasts until the whole burst has been called, however slowly this thread makes its calls.
    std::atomic<bool> burstCalled = false;
    RepeatingTask task(QStringLiteral("kestrune.test"), 1h, [&] {
        {
            std::lock_guard lock(mutex);
            runs.push_back(Clock::now());
            ran.notify_all();
        }
        while (!burstCalled)
            std::this_thread::sleep_for(1ms);
    }, 300ms);
    // A test that stops early must not leave the run waiting while the task waits for it.
    const auto endBurst = qScopeGuard([&] { burstCalled = true; });
    const auto waitForRuns = [&](size_t count) {
        std::unique_lock lock(mutex);
        return ran.wait_for(lock, 60s, [&] { return runs.size() >= count; });
    };
    // The first run starts no sooner than this: the gap is measured from here, which a late start of the first
    // run cannot shorten.
    const auto started = Clock::now();
    task.start();
    ASSERT_TRUE(waitForRuns(1));
    for (int call = 0; call < 1000; ++call)
        task.fireNow();
    burstCalled = true;
    ASSERT_TRUE(waitForRuns(2));
    std::this_thread::sleep_for(400ms);
    task.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs.size(), 2u) << "one run for the whole burst";
    EXPECT_GE(runs[1] - started, 300ms);
}

TEST(SerialQueue, WaitsUntilIdleOrTheDeadline)
{
    using namespace std::chrono_literals;
    SerialQueue queue(QStringLiteral("kestrune.test"));
    EXPECT_TRUE(queue.waitUntilIdle(std::chrono::steady_clock::now()));

    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ran = 0;
    queue.async([&ran, released] {
        released.wait();
        ++ran;
    });
    queue.async([&ran] { ++ran; });
    EXPECT_FALSE(queue.waitUntilIdle(std::chrono::steady_clock::now() + 20ms)) << "a task still waits";
    release.set_value();
    EXPECT_TRUE(queue.waitUntilIdle(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(ran, 2) << "idle means every task submitted has returned";

    bool fromInside = true;
    queue.sync([&] { fromInside = queue.waitUntilIdle(std::chrono::steady_clock::now() + 60s); });
    EXPECT_FALSE(fromInside) << "a task never waits for itself";
}

TEST(BackgroundWork, StopsEveryOwnerThenWaitsAgainstOneDeadline)
{
    using namespace std::chrono_literals;
    BackgroundWork work;
    std::vector<QString> calls;
    const auto owner = [&calls](const QString &name, bool ends) {
        return BackgroundWork::Owner{name, [&calls, name] { calls.push_back("stop " + name); },
                                     [&calls, name, ends](BackgroundWork::Clock::time_point) {
                                         calls.push_back("wait " + name);
                                         return ends;
                                     }};
    };
    const auto quick = work.add(owner(QStringLiteral("quick"), true));
    auto stuck = work.add(owner(QStringLiteral("stuck"), false));
    {
        const auto gone = work.add(owner(QStringLiteral("gone"), false));
    }
    EXPECT_FALSE(work.isStopping());

    EXPECT_EQ(work.stopAll(1s), QStringList{QStringLiteral("stuck")});
    EXPECT_TRUE(work.isStopping());
    // Every owner hears the stop before the first wait, so all of them wind down at once.
    EXPECT_EQ(calls, (std::vector<QString>{"stop quick", "stop stuck", "wait quick", "wait stuck"}));
    // For the quit probe: the owners in the order waited for, and whether each was found idle.
    const auto waits = work.stopWaits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].name, QStringLiteral("quick"));
    EXPECT_TRUE(waits[0].idleAfter);
    EXPECT_EQ(waits[1].name, QStringLiteral("stuck"));
    EXPECT_FALSE(waits[1].idleAfter);

    stuck = {};
    EXPECT_TRUE(work.stopAll(1s).isEmpty());
}

TEST(BackgroundWork, WaitsForQueuesAndPoolsWithinTheTimeout)
{
    using namespace std::chrono_literals;
    BackgroundWork work;
    SerialQueue queue(QStringLiteral("kestrune.test"));
    QThreadPool pool;
    const auto queued = work.add(BackgroundWork::ownerOf(queue));
    const auto pooled = work.add(BackgroundWork::ownerOf(pool, QStringLiteral("test pool")));

    // Tasks that run until the stop is requested, as long tasks do.
    std::atomic<int> ended = 0;
    const auto untilStopped = [&work, &ended] {
        while (!work.isStopping())
            std::this_thread::sleep_for(1ms);
        ++ended;
    };
    queue.async(untilStopped);
    pool.start(untilStopped);
    EXPECT_TRUE(work.stopAll(60s).isEmpty());
    EXPECT_EQ(ended, 2);

    // A task that ignores the stop makes its owner's wait end at the deadline.
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.async([released] { released.wait(); });
    EXPECT_EQ(work.stopAll(50ms), QStringList{QStringLiteral("kestrune.test")});
    release.set_value();
}

// For what a library keeps per thread until the thread ends (Qt's fonts), which a queue's thread of a process-wide
// owner does only with the process: the queue's last task lets it go, on that thread, once the rest has run;
// also when another owner took the whole deadline first.
TEST(BackgroundWork, AQueuesLastTaskRunsOnceOnItsThreadAfterTheTasksBeforeIt)
{
    using namespace std::chrono_literals;
    BackgroundWork work;
    const auto slow = work.add({QStringLiteral("slow"), {}, [](BackgroundWork::Clock::time_point deadline) {
                                    std::this_thread::sleep_until(deadline + 10ms);
                                    return true;
                                }});
    SerialQueue queue(QStringLiteral("kestrune.test"));
    std::atomic<bool> earlierDone = false;
    std::atomic<int> runs = 0;
    std::atomic<bool> sawEarlier = false;
    std::atomic<bool> onQueue = false;
    const auto owner = work.add(BackgroundWork::ownerOf(queue, [&] {
        ++runs;
        sawEarlier = earlierDone.load();
        onQueue = queue.isCurrent();
    }));
    queue.async([&] {
        std::this_thread::sleep_for(20ms);
        earlierDone = true;
    });
    EXPECT_TRUE(work.stopAll(100ms).isEmpty());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(sawEarlier);
    EXPECT_TRUE(onQueue);
}

// A task that ends just as the deadline passes may have handed work on: one more look, which waits for nothing,
// finds whether everything has settled, rather than ending the process without tearing it down.
TEST(BackgroundWork, WorkHandedOnAsTheDeadlinePassesIsLookedAtOnceMore)
{
    using namespace std::chrono_literals;
    BackgroundWork work;
    int rounds = 0;
    const auto owner = work.add({QStringLiteral("late"), {}, [&rounds](BackgroundWork::Clock::time_point deadline) {
                                     if (rounds++ == 0) {
                                         std::this_thread::sleep_until(deadline + 1ms);
                                         BackgroundWork::countHandOff();
                                     }
                                     return true;
                                 }});
    EXPECT_TRUE(work.stopAll(50ms).isEmpty());
    EXPECT_EQ(rounds, 2);

    // Work handed on in every round is still reported.
    BackgroundWork restless;
    const auto handing = restless.add({QStringLiteral("restless"), {}, [](BackgroundWork::Clock::time_point) {
                                           BackgroundWork::countHandOff();
                                           return true;
                                       }});
    EXPECT_EQ(restless.stopAll(20ms), QStringList{QStringLiteral("work handed on between owners")});
}

TEST(BackgroundWork, RefusesOwnersOnceTheStopWasRequested)
{
    using namespace std::chrono_literals;
    BackgroundWork work;
    std::vector<QString> calls;
    const auto owner = [&calls](const QString &name) {
        return BackgroundWork::Owner{name, [&calls, name] { calls.push_back("stop " + name); },
                                     [&calls, name](BackgroundWork::Clock::time_point) {
                                         calls.push_back("wait " + name);
                                         return true;
                                     }};
    };
    // As at quit, when a load's last callback makes the first use of a service that owns threads while the
    // stop waits for the loader: nothing would wait for that service's threads.
    BackgroundWork::Registration madeDuringTheStop;
    auto loader = owner(QStringLiteral("loader"));
    loader.waitUntil = [&](BackgroundWork::Clock::time_point) {
        madeDuringTheStop = work.add(owner(QStringLiteral("late")));
        return true;
    };
    const auto registered = work.add(std::move(loader));
    EXPECT_TRUE(registered.isRegistered());

    EXPECT_TRUE(work.stopAll(1s).isEmpty());
    EXPECT_FALSE(madeDuringTheStop.isRegistered());
    EXPECT_FALSE(work.add(owner(QStringLiteral("after"))).isRegistered());
    EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const QString &call) { return call.endsWith("loader"); }))
        << "a refused owner is neither stopped nor waited for";
}

TEST(BackgroundWork, WaitsForWorkHandedOnToAnOwnerAlreadyWaitedFor)
{
    using namespace std::chrono_literals;
    std::atomic<bool> reported = false;
    std::promise<void> queueWaited;
    BackgroundWork work;
    SerialQueue queue(QStringLiteral("kestrune.test"));
    QThreadPool pool;
    auto queueOwner = BackgroundWork::ownerOf(queue);
    queueOwner.waitUntil = [&queue, &queueWaited, once = std::make_shared<std::once_flag>()](auto deadline) {
        const bool idle = queue.waitUntilIdle(deadline);
        std::call_once(*once, [&queueWaited] { queueWaited.set_value(); });
        return idle;
    };
    const auto queued = work.add(std::move(queueOwner));
    const auto pooled = work.add(BackgroundWork::ownerOf(pool, QStringLiteral("test pool")));

    // A build that ends only once its queue was waited for, and reports to that queue, as the index's do.
    startTask(pool, [&] {
        queueWaited.get_future().wait();
        queue.async([&reported] {
            std::this_thread::sleep_for(50ms);
            reported = true;
        });
    });
    EXPECT_TRUE(work.stopAll(60s).isEmpty());
    EXPECT_TRUE(reported) << "the report was still running when the stop returned";
}

TEST(DelayTimerDeathTest, MadeOnceTheQuitHasBegunItRunsNothing)
{
    using namespace std::chrono_literals;
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool stopped = BackgroundWork::shared().stopAll(60s).isEmpty();
            std::promise<void> ran;
            DelayTimer::shared().after(0, [&ran] { ran.set_value(); });
            const bool refused = ran.get_future().wait_for(200ms) == std::future_status::timeout;
            std::_Exit(stopped && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BackgroundWorkDeathTest, TheQuitWaitsForTheBlockingPool)
{
    using namespace std::chrono_literals;
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> ended = false;
            startTask(blockingPool(), [&ended] {
                while (!quitRequested())
                    std::this_thread::sleep_for(1ms);
                // Winding down takes a while: a quit that did not wait would be over first.
                std::this_thread::sleep_for(100ms);
                ended = true;
            });
            const bool stopped = BackgroundWork::shared().stopAll(60s).isEmpty();
            std::_Exit(stopped && ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MainThread, DeliversOnTheEventLoopAndDropsForGoneGuards)
{
    std::atomic<int> delivered = 0;
    bool onMain = false;
    auto *guard = new QObject;
    std::thread([&] {
        runOnMainThread([&] {
            onMain = isMainThread();
            ++delivered;
        });
        runOnMainThread(guard, [&] { delivered += 100; });
    }).join();
    delete guard;
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(onMain);
}

TEST(NotificationCenter, DeliversByNameUntilTheTokenGoes)
{
    int changed = 0;
    QVariantHash seen;
    {
        ObserverToken token = NotificationCenter::shared().addObserver(
            Notifications::sessionsChanged, [&](const Notification &notification) {
                ++changed;
                seen = notification.userInfo;
            });
        NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                          {{QStringLiteral("paths"), QStringList{"/a"}}});
        NotificationCenter::shared().post(Notifications::agentFilterChanged);
    }
    NotificationCenter::shared().post(Notifications::sessionsChanged);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(seen.value(QStringLiteral("paths")).toStringList(), QStringList{"/a"});
    EXPECT_EQ(Notifications::sessionsChanged, QStringLiteral("kestrune.sessionsChanged"));
}

TEST(Guarded, SerialisesAccess)
{
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                counter.withLock([](int &value) { ++value; });
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(counter.withLock([](const int &value) { return value; }), 40000);
}

TEST(Result, HoldsValueOrError)
{
    const Result<int, QString> good = 5;
    const Result<int, QString> bad = QStringLiteral("no");
    const Result<QString, QString> sameTypes = Failure{QStringLiteral("why")};
    EXPECT_TRUE(good);
    EXPECT_EQ(*good, 5);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), QStringLiteral("no"));
    EXPECT_FALSE(sameTypes);
}

TEST(Saturating, ClampsAtTheEnds)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    EXPECT_EQ(saturatingAdd(max, 1), max);
    EXPECT_EQ(saturatingAdd(min, -1), min);
    EXPECT_EQ(saturatingSubtract(min, 1), min);
    EXPECT_EQ(saturatingSubtract(0, min), max);
    EXPECT_EQ(saturatingAdd(2, 3), 5);
}

TEST(Date, ConvertsAndOrders)
{
    EXPECT_LT(Date::distantPast(), Date(0));
    EXPECT_EQ(Date::distantPast().toDateTime().date(), QDate(1, 1, 1));
    EXPECT_EQ(Date(1.5).toIso8601(), QStringLiteral("1970-01-01T00:00:01.500Z"));
    EXPECT_EQ(Date(1e300).milliseconds(), 0); // out of range never converts undefinedly
}

TEST(Date, LocalTimesConvertTheSameOnManyThreadsAtOnce)
{
    // Store scans read zone-less local times on every thread of the loader at once.
    struct Field {
        int year, month, day, hour, minute, second;
    };
    std::vector<Field> fields;
    for (int day = 1; day <= 28; ++day)
        fields.push_back({2024, 3, day, 2, 30, day});
    std::vector<std::optional<Date>> expected;
    for (const Field &f : fields) {
        expected.push_back(Date::fromLocalTime(f.year, f.month, f.day, f.hour, f.minute, f.second));
        ASSERT_TRUE(expected.back());
        EXPECT_EQ(*expected.back(),
                  Date::fromDateTime(QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second),
                                               Qt::LocalTime)));
    }
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                for (size_t i = 0; i < fields.size(); ++i) {
                    const Field &f = fields[i];
                    mismatches += Date::fromLocalTime(f.year, f.month, f.day, f.hour, f.minute, f.second) != expected[i];
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);

    for (const Field &bad : {Field{2024, 2, 30, 0, 0, 0}, Field{2024, 13, 1, 0, 0, 0}, Field{2024, 1, 1, 24, 0, 0},
                             Field{2024, 1, 1, 0, 60, 0}, Field{0, 1, 1, 0, 0, 0}})
        EXPECT_FALSE(Date::fromLocalTime(bad.year, bad.month, bad.day, bad.hour, bad.minute, bad.second));
}

} // namespace
} // namespace kestrune
