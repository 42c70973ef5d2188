#include "base/process_pool.h"

#include "base/background_work.h"
#include "base/pool_task.h"

#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// The quit waits for a pool of the process under the pool's name, which it reports while a task still runs there.
TEST(ProcessPoolDeathTest, TheQuitWaitsForItUnderItsName)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QThreadPool &pool = makeProcessPool(QStringLiteral("kestrune.test"), 1);
            std::atomic<bool> released = false;
            startTask(pool, [&released] {
                while (!released)
                    std::this_thread::sleep_for(1ms);
            });
            const QStringList busy = BackgroundWork::shared().stopAll(100ms);
            released = true;
            waitForTasks(pool);
            std::_Exit(busy == QStringList{QStringLiteral("kestrune.test")} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
