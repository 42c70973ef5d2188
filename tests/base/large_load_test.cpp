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
template <typename F> void onWorker(F &&work) {
  std::thread worker(std::forward<F>(work));
  worker.join();
}

TEST(LargeLoad, TheMainThreadNeverTakesASlot) {
  const LargeLoad::Scope load;
  LargeLoad::willHold(LargeLoad::kThreshold);
  EXPECT_EQ(LargeLoad::slotsHeld(), 0);
}

TEST(LargeLoad, ALoadHoldsOneSlotFromItsFirstLargeDocumentToItsEnd) {
  onWorker([] {
    LargeLoad::willHold(
        LargeLoad::kThreshold); // outside any load: nothing to wait for or hold
    EXPECT_EQ(LargeLoad::slotsHeld(), 0);
    {
      const LargeLoad::Scope load;
      LargeLoad::willHold(LargeLoad::kThreshold - 1);
      EXPECT_EQ(LargeLoad::slotsHeld(), 0);
      LargeLoad::willHold(LargeLoad::kThreshold);
      EXPECT_EQ(LargeLoad::slotsHeld(), 1);
      {
        const LargeLoad::Scope nested;
        LargeLoad::willHold(2 * LargeLoad::kThreshold);
        EXPECT_EQ(LargeLoad::slotsHeld(), 1);
      }
      EXPECT_EQ(LargeLoad::slotsHeld(), 1);
    }
    EXPECT_EQ(LargeLoad::slotsHeld(), 0);
  });
}

TEST(LargeLoad, AJsonLoadThatParsesAHugeDocumentTakesASlot) {
  onWorker([] {
    QByteArray huge = "[\"" + QByteArray(LargeLoad::kThreshold, 'a') + "\"]";
    json::ensurePadding(huge);
    {
      const json::LoadScope load;
      EXPECT_TRUE(json::parse(huge, [](const json::Element &) {
        EXPECT_EQ(LargeLoad::slotsHeld(), 1);
      }));
    }
    EXPECT_EQ(LargeLoad::slotsHeld(), 0);
  });
}

TEST(LargeLoad, ALoadPastTheSlotsWaitsUntilOneEnds) {
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool release = false;
  std::vector<std::thread> holders;
  for (int i = 0; i < LargeLoad::kSlots; ++i) {
    holders.emplace_back([&] {
      const LargeLoad::Scope load;
      LargeLoad::willHold(LargeLoad::kThreshold);
      std::unique_lock lock(mutex);
      ++holding;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding == LargeLoad::kSlots; });
  }

  std::atomic<bool> passed = false;
  std::thread late([&] {
    const LargeLoad::Scope load;
    LargeLoad::willHold(LargeLoad::kThreshold);
    passed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed);
  EXPECT_EQ(LargeLoad::slotsHeld(), LargeLoad::kSlots);

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  late.join();
  for (auto &holder : holders)
    holder.join();
  EXPECT_TRUE(passed);
  EXPECT_EQ(LargeLoad::slotsHeld(), 0);
}

} // namespace
} // namespace kestrune
