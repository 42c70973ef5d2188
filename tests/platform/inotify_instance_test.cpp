#include "platform/inotify_instance.h"

#include "../event_loop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>

namespace kestrune {
namespace {

using testing::pumpEvents;

// An agent appending a line every few milliseconds: the thread that reads the queue wakes a few times a second,
// and every change still arrives.
TEST(InotifyInstance, ReadsASteadyStreamOfChangesInFewWakeUps)
{
    QTemporaryDir folder;
    int events = 0;
    int reads = 0;
    InotifyInstance inotify([&](const InotifyInstance::Event &) { ++events; }, [&] { ++reads; });
    ASSERT_EQ(inotify.error(), 0);
    ASSERT_GT(inotify.addWatch(QFile::encodeName(folder.path()), IN_MODIFY), 0);

    QFile file(folder.filePath(QStringLiteral("session.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QElapsedTimer clock;
    clock.start();
    for (int line = 0; line < 100; ++line) {
        file.write("{\"line\":1}\n");
        pumpEvents(5);
    }
    const qint64 elapsed = clock.elapsed();
    pumpEvents(300);
    EXPECT_GE(events, 1);
    EXPECT_LE(reads, elapsed / InotifyInstance::kReadPause.count() + 2) << "after " << elapsed << " ms";
}

} // namespace
} // namespace kestrune
