// The bounded event queue: order, bounds, and many writers at once.

#include "framework/EventQueue.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using brellix::EventQueue;

TEST (EventQueueTest, EventsComeOutInTheOrderTheyWentInAcrossManyLaps)
{
    EventQueue<int, 8> queue;
    int next = 0, expected = 0, out = -1;

    // Uneven bursts, so the indices wrap round the cells many times.
    for (int round = 0; round < 200; ++round)
    {
        // Bursts of 1 to 7 events never fill the 8 cells, so no push may fail. Draining after each
        // burst lets the next burst start on an empty queue.
        for (int i = 0; i < 1 + round % 7; ++i)
            ASSERT_TRUE (queue.push (next++));

        while (queue.pop (out))
            ASSERT_EQ (out, expected++);
    }

    EXPECT_EQ (expected, next);
    EXPECT_FALSE (queue.pop (out));
}

TEST (EventQueueTest, AFullQueueRefusesTheEventAndKeepsWhatItHolds)
{
    EventQueue<float, 4> queue;
    float out = 0.0f;

    EXPECT_FALSE (queue.pop (out)); // empty

    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (queue.push ((float) i));

    // A push into the full queue fails without overwriting anything: 0.0 still comes out first.
    EXPECT_FALSE (queue.push (99.0f));
    ASSERT_TRUE (queue.pop (out));
    EXPECT_EQ (out, 0.0f);
    EXPECT_TRUE (queue.push (4.0f)); // one cell free again

    for (float expected : { 1.0f, 2.0f, 3.0f, 4.0f })
    {
        ASSERT_TRUE (queue.pop (out));
        EXPECT_EQ (out, expected);
    }

    EXPECT_FALSE (queue.pop (out));
}

TEST (EventQueueTest, WritingAndReadingNeverAllocate)
{
    // The queue is built before the counter exists, so only push and pop are counted.
    auto queue = std::make_unique<EventQueue<float, 64>>();
    float out = 0.0f;
    const plom::test::ScopedAllocationCounter counter;

    for (int i = 0; i < 1000; ++i)
    {
        queue->push ((float) i);
        queue->pop (out);
    }

    EXPECT_EQ (counter.getCount(), 0);
}

// Writers on several threads while the reader drains: nothing is lost or
// doubled, and each writer's events keep their order.
TEST (EventQueueTest, ManyWritersAtOnceLoseNothingAndKeepEachWritersOrder)
{
    struct Event
    {
        int writer;
        int number;
    };

    constexpr int writers = 4;
    constexpr int perWriter = 20000;
    EventQueue<Event, 16> queue; // small, so writers often find it full

    std::atomic<bool> giveUp { false };
    std::vector<std::thread> threads;

    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&queue, &giveUp, w] {
            for (int n = 0; n < perWriter && ! giveUp; ++n)
                while (! queue.push ({ w, n }) && ! giveUp)
                    std::this_thread::yield();
        });

    std::vector<int> nextExpected (writers, 0);
    int received = 0;
    Event event {};

    while (received < writers * perWriter)
    {
        if (! queue.pop (event))
        {
            std::this_thread::yield();
            continue;
        }

        // The writer index is checked before it indexes nextExpected, so a corrupt event cannot
        // read past the vector.
        const bool known = event.writer >= 0 && event.writer < writers;
        EXPECT_TRUE (known) << event.writer;
        EXPECT_TRUE (known && event.number == nextExpected[(size_t) event.writer]) << "writer " << event.writer << " sent " << event.number;

        // On the first lost, doubled or reordered event the reader stops. giveUp then frees any
        // writer spinning on a full queue, so the joins below return.
        if (! known || event.number != nextExpected[(size_t) event.writer])
            break;

        ++nextExpected[(size_t) event.writer];
        ++received;
    }

    giveUp = true;

    for (auto& t : threads)
        t.join();

    // With every event received, anything left in the queue would be a duplicate.
    EXPECT_FALSE (queue.pop (event));

    // Each writer's counter must reach perWriter, so all 80000 events arrived in order.
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ (nextExpected[(size_t) w], perWriter);
}
