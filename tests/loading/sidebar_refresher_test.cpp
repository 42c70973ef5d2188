/*
 * Drives a SidebarRefresher with a fake clock and loads that the test ends by hand, so merged
 * requests, the pause between loads and the choice of a partial or full load can be checked
 * without waiting. A request reaches the load callback, which records the changed set and the
 * sink. The test then feeds that sink and runs the event loop, and the outcome comes back through
 * onResult. Moving the clock four seconds ends the pause, after which a waiting request can load.
 */
#include "loading/sidebar_refresher.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

using Agent::ProviderType;
using Changed = SidebarRefresher::Changed;

// Time under the test's control: now() and the delayed calls of the refresher's pause.
struct FakeClock {
    Date current{1000};
    std::vector<std::pair<Date, std::function<void()>>> timers;

    SidebarRefresher::Clock clock()
    {
        return {[this] { return current; },
                [this](double seconds, std::function<void()> function) {
                    // The due time is fixed when the call is scheduled: a 4 s delay asked for at
                    // 1000 is stored as 1004.
                    timers.emplace_back(current.addingSeconds(seconds), std::move(function));
                }};
    }
    void advance(double seconds)
    {
        // The whole step is taken before any timer runs. With a timer due at 1004, advance(10)
        // from 1000 runs it at 1010, and a delay it schedules counts from there.
        current = current.addingSeconds(seconds);
        for (;;) {
            const auto due = std::find_if(timers.begin(), timers.end(),
                                          [this](const auto &timer) { return timer.first <= current; });
            if (due == timers.end())
                return;
            // Taken out and erased before the call, because the function may schedule another
            // timer and so invalidate the iterator. The search then starts afresh.
            auto function = std::move(due->second);
            timers.erase(due);
            function();
        }
    }
};

class SidebarRefresherTest : public ::testing::Test {
protected:
    // Two tests call this again inside their loops to get a new refresher; the clock, loads and
    // results carry over, so they clear m_loads themselves.
    void SetUp() override
    {
        m_refresher = std::make_unique<SidebarRefresher>(
            [this](Changed changed, DataLoader::Sink sink) { m_loads.push_back({std::move(changed), std::move(sink)}); },
            m_clock.clock(), [this] { return m_watching; });
        m_refresher->onResult = [this](const std::vector<Agent::Project> &projects) {
            m_results.push_back(projects.empty() ? QString() : projects.front().path);
        };
    }

    // Ends load number index with these updates (scan, first project's path) and delivers the result.
    void finishLoad(size_t index, const std::vector<std::pair<int, QString>> &updates)
    {
        ASSERT_LT(index, m_loads.size());
        for (const auto &[scan, path] : updates)
            m_loads[index].sink.update(DataLoader::Update{scan, {Agent::Project(path, path)}});
        m_loads[index].sink.finished(updates.empty() ? 0 : updates.back().first);
        // The sink's updates are applied through the event loop, so onResult has not run until the
        // events are processed.
        QCoreApplication::processEvents();
    }

    struct LoadCall {
        Changed changed;
        DataLoader::Sink sink;
    };
    FakeClock m_clock;
    bool m_watching = true;
    std::vector<LoadCall> m_loads;
    QStringList m_results;
    // Declared last so that it is destroyed first, while the clock and the vectors its callbacks
    // use still exist.
    std::unique_ptr<SidebarRefresher> m_refresher;
};

TEST_F(SidebarRefresherTest, MergesRequestsDuringALoadAndItsPauseIntoOneLoad)
{
    m_refresher->markChanged(QSet{ProviderType::Openai});
    m_refresher->refresh();
    ASSERT_EQ(m_loads.size(), 1u);
    EXPECT_EQ(m_loads[0].changed, Changed(QSet{ProviderType::Openai}));

    for (const ProviderType type : {ProviderType::Openai, ProviderType::Gemini}) {
        m_refresher->markChanged(QSet{type});
        m_refresher->refresh();
    }
    finishLoad(0, {{1, "/a"}});
    EXPECT_EQ(m_results, QStringList{"/a"});
    // This request falls in the pause after the load, not in the load itself, and must join the
    // same waiting set.
    m_refresher->markChanged(QSet{ProviderType::Openai});
    m_refresher->refresh();

    // 3.9 s is still inside the pause; the next 0.1 s reaches 4 s and releases one load for all
    // three requests.
    m_clock.advance(3.9);
    EXPECT_EQ(m_loads.size(), 1u);
    m_clock.advance(0.1);
    ASSERT_EQ(m_loads.size(), 2u);
    EXPECT_EQ(m_loads[1].changed, Changed(QSet({ProviderType::Openai, ProviderType::Gemini})));
}

// The last write of an agent may bring no later event: a change seen while a load runs must still load.
TEST_F(SidebarRefresherTest, AChangeDuringALoadIsNotLost)
{
    m_refresher->refresh();
    m_refresher->markChanged(QSet{ProviderType::Claude});
    m_refresher->refresh();
    // The load's last update has left the loader but has not been applied yet.
    m_loads[0].sink.update(DataLoader::Update{1, {}});
    m_loads[0].sink.finished(1);
    // Marked after finished() but before its event is handled, the narrow moment in which clearing
    // the pending set would drop this change.
    m_refresher->markChanged(QSet{ProviderType::Codebuddy});
    m_refresher->refresh();
    QCoreApplication::processEvents();

    m_clock.advance(4);
    ASSERT_EQ(m_loads.size(), 2u);
    EXPECT_EQ(m_loads[1].changed, Changed(QSet({ProviderType::Claude, ProviderType::Codebuddy})));
    finishLoad(1, {{2, "/b"}});
    // A minute without a further load shows that the second load used up both the pending changes
    // and the request.
    m_clock.advance(60);
    EXPECT_EQ(m_loads.size(), 2u);
    EXPECT_FALSE(m_refresher->isInFlight());
}

TEST_F(SidebarRefresherTest, AnUnknownChangeMakesTheLoadFull)
{
    m_refresher->markChanged(QSet{ProviderType::Openai});
    // The unknown change sits between two known ones, so it must absorb the set before it and not
    // be narrowed by the one after it.
    m_refresher->markChanged(std::nullopt);
    m_refresher->markChanged(QSet{ProviderType::Gemini});
    const Date before = m_clock.current;
    m_clock.advance(10);
    m_refresher->refresh();
    ASSERT_EQ(m_loads.size(), 1u);
    EXPECT_EQ(m_loads[0].changed, std::nullopt);
    EXPECT_GT(m_refresher->lastFullRefresh(), before);
}

TEST_F(SidebarRefresherTest, APartialRequestLongAfterTheLastFullLoadBecomesFull)
{
    struct Case {
        double after;
        bool full;
    };
    // The limit lies between these ages: 299 s after creation the Openai request stays partial, at
    // 301 s it is widened to a full load and moves lastFullRefresh.
    for (const Case c : {Case{299, false}, Case{301, true}}) {
        SCOPED_TRACE(c.after);
        SetUp();
        m_loads.clear();
        const Date created = m_refresher->lastFullRefresh();
        m_clock.advance(c.after);
        m_refresher->markChanged(QSet{ProviderType::Openai});
        m_refresher->refresh();
        ASSERT_EQ(m_loads.size(), 1u);
        EXPECT_EQ(!m_loads[0].changed.has_value(), c.full);
        EXPECT_EQ(m_refresher->lastFullRefresh() != created, c.full);
    }
}

TEST_F(SidebarRefresherTest, TicksAskForAFullLoadOnlyWhenTheLastIsOldEnough)
{
    struct Case {
        bool watching;
        std::vector<double> quietTicks;
        double loadingTick;
    };
    // A 60 s tick stays quiet while watching but loads when not watching, where even 59 s is too
    // early. With watching on, the full load comes at 300 s.
    for (const Case &c : {Case{true, {30, 60, 270}, 300}, Case{false, {30, 59}, 60}}) {
        SCOPED_TRACE(c.watching);
        m_watching = c.watching;
        SetUp();
        m_loads.clear();
        const Date start = m_clock.current;
        for (const double at : c.quietTicks) {
            m_clock.current = start.addingSeconds(at);
            m_refresher->tick();
        }
        EXPECT_TRUE(m_loads.empty());
        m_clock.current = start.addingSeconds(c.loadingTick);
        m_refresher->tick();
        ASSERT_EQ(m_loads.size(), 1u);
        EXPECT_EQ(m_loads[0].changed, std::nullopt);
    }
}

TEST_F(SidebarRefresherTest, AppliesOnlyTheLastUpdateOfALoadAndNeverAnOlderScan)
{
    // The cases share one refresher and run in order: scan 5 is below 6 and dropped, 6 is equal
    // and shown, 7 moves the mark on.
    m_refresher->appliedScan = 6;
    struct Case {
        const char *name;
        std::vector<std::pair<int, QString>> updates;
        QStringList shown;
    };
    const Case cases[] = {
        {"older scan", {{5, "/old"}}, {}},
        {"equal scan", {{6, "/equal"}}, {"/equal"}},
        {"three updates", {{7, "/one"}, {7, "/two"}, {7, "/three"}}, {"/three"}},
        {"no update", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_results.clear();
        m_refresher->refresh();
        finishLoad(m_loads.size() - 1, c.updates);
        EXPECT_EQ(m_results, c.shown);
        // A load counts as in flight until its pause is over, so each case must advance 4 s before
        // the next refresh can start at once.
        EXPECT_TRUE(m_refresher->isInFlight());
        m_clock.advance(4);
        EXPECT_FALSE(m_refresher->isInFlight());
    }
    // The last case finished with scan 0 and no update, which must not pull the mark back from 7.
    EXPECT_EQ(m_refresher->appliedScan, 7);
}

} // namespace
} // namespace kestrune
