/*
 * Checks what TranscriptLoader delivers when loads, replacements and file changes overlap. Each
 * test writes a real session file, calls show and then opens a gate that holds the load back after
 * its read, so the test decides what happens before the delivery. Changes are announced through
 * the shared NotificationCenter, and a Recorder collects the deliveries while the test pumps the
 * event loop. Nothing arrives unless the gate is released and events are pumped.
 */
#include "chat/transcript_loader.h"

#include "base/notification_center.h"
#include "transcript_fixture.h"
#include "../event_loop.h"
#include "../one_core_global_pool.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <memory>

namespace kestrune {
namespace {

using namespace testing::ClaudeLine;
using Kind = TranscriptLoader::Delivery::Kind;

// The standard work, except that a load waits for release() after reading.
struct GatedWork {
    // The lambdas in work() hold copies of these pointers, so a load still waiting keeps its
    // semaphore alive even when this object is gone. Each release() lets one load through.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<int>> refreshes = std::make_shared<std::atomic<int>>(0);

    [[nodiscard]] TranscriptLoader::Work work() const
    {
        auto standard = TranscriptLoader::Work::standard();
        return {
            [gate = gate, load = standard.load](const Agent::Session &session, const Agent::Project &project,
                                                const std::atomic<bool> *cancelled) {
                auto result = load(session, project, cancelled);
                gate->acquire();
                return result;
            },
            [refreshes = refreshes, refresh = standard.refresh](const ChatTranscript &transcript) {
                // Refreshes are counted but not gated, so one release is enough for a test with a
                // single load and any number of changes.
                ++*refreshes;
                return refresh(transcript);
            },
        };
    }
    void release() const { gate->release(); }
};

struct Recorder {
    std::vector<TranscriptLoader::Delivery> deliveries;
    explicit Recorder(TranscriptLoader &loader)
    {
        // The lambda keeps the address of this recorder, so a recorder must not be copied or
        // moved, and no delivery may arrive after its end.
        QObject::connect(&loader, &TranscriptLoader::delivered,
                         [this](const TranscriptLoader::Delivery &delivery) { deliveries.push_back(delivery); });
    }
    [[nodiscard]] bool waitFor(std::size_t count)
    {
        return testing::pumpUntil([&] { return deliveries.size() >= count; });
    }
};

void postChange(const QString &path)
{
    NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                      {{QStringLiteral("paths"), QStringList{path}}});
}

TEST(TranscriptLoader, ALoadReplacedByANewerShowIsNeverDelivered)
{
    const testing::TranscriptFile first;
    first.write(user("u1", "first"));
    const testing::TranscriptFile second;
    second.write(user("v1", "second") + assistant("v2", "answer"));
    const GatedWork gated;
    TranscriptLoader loader(nullptr, gated.work());
    Recorder recorder(loader);

    loader.show(first.session(), first.project());
    loader.show(second.session(), second.project());
    // Both loads wait at the same gate, and the replaced one may take a permit too. With a single
    // release the newer load could be left waiting.
    gated.release();
    gated.release();
    ASSERT_TRUE(recorder.waitFor(1));
    // One delivery has already arrived; this gives a late one from the replaced load time to show
    // up. The row count of 2 then identifies the second file, as the first has one row.
    testing::pumpEvents(50);
    ASSERT_EQ(recorder.deliveries.size(), 1u);
    EXPECT_EQ(recorder.deliveries[0].kind, Kind::Loaded);
    EXPECT_EQ(recorder.deliveries[0].transcript->rowCount(), 2);
    EXPECT_EQ(loader.transcript(), recorder.deliveries[0].transcript);
    EXPECT_FALSE(loader.isBusy());
}

// On one core a load on Qt's global pool would take its only thread, and the window's painting would wait for the
// read to end.
TEST(TranscriptLoader, ALoadLeavesThePaintingThreadsFree)
{
    const testing::OneCoreGlobalPool oneCore;
    const testing::TranscriptFile file;
    file.write(user("u1", "Hi"));
    const GatedWork gated;
    TranscriptLoader loader(nullptr, gated.work());
    Recorder recorder(loader);

    loader.show(file.session(), file.project());
    // The load is still held at the gate here. If it occupied the global pool's only thread, the
    // fill could not run.
    EXPECT_TRUE(oneCore.runsAFill());
    gated.release();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.deliveries[0].transcript->rowCount(), 1);
}

TEST(TranscriptLoader, AChangeDuringTheLoadIsReadAfterItDelivers)
{
    const testing::TranscriptFile file;
    file.write(user("u1", "Hi"));
    const GatedWork gated;
    TranscriptLoader loader(nullptr, gated.work());
    Recorder recorder(loader);

    loader.show(file.session(), file.project());
    // The load has read the file (or will, before the gate); the agent appends and the watcher reports it
    // while the load has not delivered.
    file.append(assistant("a1", "Hello"));
    postChange(file.path());
    gated.release();
    ASSERT_TRUE(recorder.waitFor(2));
    // The first delivery's row count is left open, because the read may fall before or after the
    // append. For the same reason the second is checked by its rows and not by its kind, which
    // depends on what the load already saw.
    EXPECT_EQ(recorder.deliveries[0].kind, Kind::Loaded);
    EXPECT_EQ(recorder.deliveries[1].transcript->rowCount(), 2);
    EXPECT_EQ(loader.transcript()->rowCount(), 2);
    testing::pumpEvents(50);
    // The extra pumping lets a surplus refresh show itself: the one change must cause exactly one.
    EXPECT_EQ(*gated.refreshes, 1);
}

TEST(TranscriptLoader, LiveChangesOfTheShownSession)
{
    const testing::TranscriptFile file;
    file.write(user("u1", "Hi"));
    const testing::TranscriptFile other;
    const GatedWork gated;
    TranscriptLoader loader(nullptr, gated.work());
    Recorder recorder(loader);
    loader.show(file.session(), file.project());
    gated.release();
    ASSERT_TRUE(recorder.waitFor(1));

    file.append(assistant("a1", "Hello"));
    // Neither a change of another file nor a paths value that is no list may cause a delivery, so
    // the count stays at 1.
    postChange(other.path());
    NotificationCenter::shared().post(Notifications::sessionsChanged, {}, {{QStringLiteral("paths"), 42}});
    testing::pumpEvents(50);
    EXPECT_EQ(recorder.deliveries.size(), 1u);

    postChange(file.path());
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.deliveries[1].kind, Kind::Refreshed);
    EXPECT_EQ(recorder.deliveries[1].transcript->rowCount(), 2);

    // The file has not changed since the last refresh, so the report is still answered, but with
    // SameRows.
    postChange(file.path());
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.deliveries[2].kind, Kind::SameRows);
}

TEST(TranscriptLoader, AFailedLoadDeliversTheReadError)
{
    const testing::TranscriptFile file;
    const Agent::Session missing(std::nullopt, QStringLiteral("gone"), file.path() + QStringLiteral(".gone"),
                                 QStringLiteral("-tmp-app"), Date(), Agent::ProviderType::Claude);
    const GatedWork gated;
    TranscriptLoader loader(nullptr, gated.work());
    Recorder recorder(loader);
    loader.show(missing, file.project());
    // The gate comes after the read, so a load that returns an error needs its release as well.
    gated.release();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.deliveries[0].kind, Kind::Failed);
    EXPECT_FALSE(recorder.deliveries[0].error.isEmpty());
    EXPECT_EQ(loader.transcript(), nullptr);
}

} // namespace
} // namespace kestrune
