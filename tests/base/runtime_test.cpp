#include "base/date.h"
#include "base/guarded.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/result.h"
#include "base/saturating.h"
#include "base/serial_queue.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace kestrune
