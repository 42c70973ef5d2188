/*
 * Checks how loads of large documents share a limited number of slots. A worker opens a
 * LargeLoad::Scope and announces sizes through willHold: the first size that reaches kThreshold
 * takes a slot, waiting while kSlots are held, and the end of the outermost scope gives it back.
 * slotsHeld counts over all threads, so a test can watch from one thread what others hold. Holders
 * fills slots from threads of its own to make the waiting visible.
 */
#include "base/background_work.h"
#include "base/json.h"
#include "base/large_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Loads run on workers: the main thread never waits for a slot.
template<typename F>
void onWorker(F &&work)
{
    // Joined before returning, so the work may capture the caller's locals by reference.
    std::thread worker(std::forward<F>(work));
    worker.join();
}

// Threads that each take a slot and hold it until released.
class Holders {
public:
    // Returns once all the threads are past willHold, so the slots are taken when a test goes on.
    // A count above kSlots would hang here: the surplus threads would wait for slots that are
    // freed only by the destructor.
    explicit Holders(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                const LargeLoad::Scope load;
                LargeLoad::willHold(LargeLoad::kThreshold);
                // Locked only after willHold, so a thread waiting for a slot does not keep the
                // others from being counted.
                std::unique_lock lock(m_mutex);
                ++m_holding;
                // The constructor and the holders wait on the same condition variable; waking just
                // one could pick a holder and leave the constructor asleep.
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_released; });
            });
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_holding == count; });
    }

    ~Holders()
    {
        {
            // Set under the mutex, so a holder that has just found the flag false cannot miss the
            // notification that follows.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        for (auto &thread : m_threads)
            thread.join();
    }

private:
    // Guards m_holding and m_released.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_released = false;
    std::vector<std::thread> m_threads;
};

TEST(LargeLoad, TheMainThreadNeverTakesASlot)
{
    const LargeLoad::Scope load;
    LargeLoad::willHold(LargeLoad::kThreshold);
    EXPECT_EQ(LargeLoad::slotsHeld(), 0);
}

TEST(LargeLoad, ALoadHoldsOneSlotFromItsFirstLargeDocumentToItsEnd)
{
    onWorker([] {
        LargeLoad::willHold(LargeLoad::kThreshold); // outside any load: nothing to wait for or hold
        EXPECT_EQ(LargeLoad::slotsHeld(), 0);
        {
            const LargeLoad::Scope load;
            LargeLoad::willHold(LargeLoad::kThreshold - 1);
            EXPECT_EQ(LargeLoad::slotsHeld(), 0);
            LargeLoad::willHold(LargeLoad::kThreshold);
            EXPECT_EQ(LargeLoad::slotsHeld(), 1);
            {
                // The nested scope neither takes a second slot nor gives up the outer one when it
                // ends.
                const LargeLoad::Scope nested;
                LargeLoad::willHold(2 * LargeLoad::kThreshold);
                EXPECT_EQ(LargeLoad::slotsHeld(), 1);
            }
            EXPECT_EQ(LargeLoad::slotsHeld(), 1);
        }
        EXPECT_EQ(LargeLoad::slotsHeld(), 0);
    });
}

TEST(LargeLoad, AJsonLoadThatParsesAHugeDocumentTakesASlot)
{
    onWorker([] {
        // Brackets and quotes bring the document to kThreshold + 4 bytes, past the limit.
        QByteArray huge = "[\"" + QByteArray(LargeLoad::kThreshold, 'a') + "\"]";
        json::ensurePadding(huge);
        {
            const json::LoadScope load;
            EXPECT_TRUE(json::parse(huge, [](const json::Element &) { EXPECT_EQ(LargeLoad::slotsHeld(), 1); }));
        }
        EXPECT_EQ(LargeLoad::slotsHeld(), 0);
    });
}

TEST(LargeLoad, ALoadPastTheSlotsWaitsUntilOneEnds)
{
    std::atomic<bool> passed = false;
    // Declared outside the block, because it can be joined only after the holders have gone and
    // freed their slots.
    std::thread late;
    {
        const Holders holders(LargeLoad::kSlots);
        late = std::thread([&] {
            const LargeLoad::Scope load;
            LargeLoad::willHold(LargeLoad::kThreshold);
            passed = true;
        });
        // Time for the late thread to get through if nothing held it back; a slow start cannot
        // make the check fail.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(passed);
        EXPECT_EQ(LargeLoad::slotsHeld(), LargeLoad::kSlots);
    }
    late.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(LargeLoad::slotsHeld(), 0);
}

TEST(LargeLoadDeathTest, AWaitingLoadGoesOnWithoutTheSlotAtQuit)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code. The holders still have their slots at that point,
    // so a count of exactly kSlots shows that the late load passed without one.
    EXPECT_EXIT(
        {
            const Holders holders(LargeLoad::kSlots);
            std::atomic<bool> passed = false;
            std::thread late([&] {
                const LargeLoad::Scope load;
                LargeLoad::willHold(LargeLoad::kThreshold);
                passed = true;
            });
            const bool stopped = BackgroundWork::shared().stopAll(60s).isEmpty();
            late.join(); // waited for the holders before
            std::_Exit(stopped && passed && LargeLoad::slotsHeld() == LargeLoad::kSlots ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
