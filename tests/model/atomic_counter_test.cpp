/*
 * Checks a counter used to recognise outdated work: a task notes the value when it starts and is
 * current only while that value stands.
 */
#include "model/atomic_counter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrune {
namespace {

TEST(AtomicCounter, CountsEveryBumpAndDropsStaleWork)
{
    AtomicCounter counter;
    EXPECT_EQ(counter.value(), 0);
    counter.bump();
    const qint64 started = counter.value();
    EXPECT_TRUE(counter.isCurrent(started));
    counter.bump();
    EXPECT_FALSE(counter.isCurrent(started)); // a newer request replaced this work

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                counter.bump();
        });
    for (auto &thread : threads)
        thread.join();
    // Two earlier bumps and 8 x 1000 from the threads; a lost update would leave less.
    EXPECT_EQ(counter.value(), 8002);
}

} // namespace
} // namespace kestrune
