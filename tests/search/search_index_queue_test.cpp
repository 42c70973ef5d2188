/*
 * Checks the order in which SearchIndexQueue hands out keys and how its lanes drop taken ones. A
 * key goes from enqueue() to next(), which makes it active, and stays active until finish().
 */
#include "search/search_index_queue.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Queue = SearchIndexQueue<int>;
using Priority = Queue::Priority;

// Finishes each key before taking the next, so a key that finish() puts back in the queue shows up
// again in the result.
std::vector<int> drain(Queue &queue)
{
    std::vector<int> order;
    while (const auto key = queue.next()) {
        order.push_back(*key);
        queue.finish(*key);
    }
    return order;
}

TEST(SearchIndexQueue, ServesUrgentKeysFirstAndEachKeyOnce)
{
    Queue queue;
    for (const int key : {1, 2, 3})
        queue.enqueue(key, Priority::Normal);
    queue.enqueue(4, Priority::Urgent);
    queue.enqueue(2, Priority::Urgent); // waits already: keeps its place in the normal lane
    // Key 4 already waits as urgent: asking again neither demotes it nor adds a second turn.
    queue.enqueue(4, Priority::Normal);
    EXPECT_EQ(drain(queue), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_TRUE(queue.isIdle());
}

TEST(SearchIndexQueue, RunsAKeyAskedForWhileActiveOnceMoreUrgently)
{
    Queue queue;
    queue.enqueue(1, Priority::Normal);
    queue.enqueue(2, Priority::Normal);
    ASSERT_EQ(queue.next(), 1);
    for (int times = 0; times < 3; ++times)
        queue.enqueue(1, Priority::Normal);
    // An active key is only remembered for later; finish() queues it, ahead of 2 and once for the
    // three requests.
    EXPECT_FALSE(queue.queued.contains(1));
    queue.finish(1);
    EXPECT_EQ(drain(queue), (std::vector<int>{1, 2}));
}

TEST(SearchIndexQueue, CompactsALaneOnlyAfter1024KeysWereTaken)
{
    Queue::Lane lane;
    for (int key = 0; key < 2000; ++key)
        lane.push(key);
    for (int key = 0; key < 1023; ++key)
        ASSERT_EQ(lane.popFirst(), key);
    EXPECT_EQ(lane.head, 1023u);
    EXPECT_EQ(lane.items.size(), 2000u);
    // This is the 1,024th key taken, over half of 2,000, so the taken front is dropped and 976
    // remain.
    EXPECT_EQ(lane.popFirst(), 1023);
    EXPECT_EQ(lane.head, 0u);
    EXPECT_EQ(lane.items.size(), 976u);
    EXPECT_EQ(lane.popFirst(), 1024);

    // Not yet half of the lane: no compaction, however many were taken.
    Queue::Lane longLane;
    for (int key = 0; key < 3000; ++key)
        longLane.push(key);
    for (int key = 0; key < 1024; ++key)
        (void)longLane.popFirst();
    EXPECT_EQ(longLane.head, 1024u);
}

} // namespace
} // namespace kestrune
