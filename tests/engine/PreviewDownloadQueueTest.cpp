/*
 * Tests how PreviewDownloadQueue orders and limits preview downloads. Each test fills a queue with
 * distinct URLs and compares the order that claimNext hands them out, using the keys from
 * previewAddressKey. Play requests are claimed before the prefetch batch, and each list is first
 * in, first out. A claim takes one of six running slots until releaseSlot frees it. A new prefetch
 * batch replaces the waiting one and is cut to maxPrefetchBatch.
 */
#include "engine/PreviewDownloadQueue.h"
#include "engine/PlayRequest.h"

#include <gtest/gtest.h>

using namespace plom::engine;

namespace
{
juce::URL address (int i) { return juce::URL ("http://127.0.0.1:1/s" + juce::String (i) + ".mp3"); }

std::vector<juce::URL> addresses (int from, int count)
{
    std::vector<juce::URL> list;
    for (int i = from; i < from + count; ++i)
        list.push_back (address (i));
    return list;
}

// Frees each slot right after claiming it, so the six-slot limit never stops the loop. It returns
// every key in claim order and ends only when claimNext returns nothing.
std::vector<juce::String> claimAll (PreviewDownloadQueue& queue)
{
    std::vector<juce::String> order;
    while (auto next = queue.claimNext())
    {
        order.push_back (previewAddressKey (*next));
        queue.releaseSlot(); // as if it finished at once
    }
    return order;
}
} // namespace

TEST (PreviewDownloadQueue, AtMostSixRunAndASlotFreedLetsTheNextIn)
{
    PreviewDownloadQueue queue;
    for (const auto& url : addresses (0, 20))
        queue.addForPlaying (url);

    int claimed = 0;
    while (queue.claimNext())
        ++claimed;
    // Of the 20 added, only six are claimed; the other 14 stay waiting.
    EXPECT_EQ (claimed, PreviewDownloadQueue::maxRunningJobs);
    EXPECT_EQ (queue.getRunningJobs(), 6);

    queue.releaseSlot();
    auto next = queue.claimNext();
    ASSERT_TRUE (next.has_value());
    // Address 6 is the seventh added and the oldest still waiting.
    EXPECT_EQ (previewAddressKey (*next), previewAddressKey (address (6))); // first in, first out
    // Only one slot was freed, so a second claim is refused.
    EXPECT_FALSE (queue.claimNext().has_value());

    // Ten releases against seven running jobs leave the count at 0, not below it.
    for (int i = 0; i < 10; ++i)
        queue.releaseSlot();
    EXPECT_EQ (queue.getRunningJobs(), 0);
}

TEST (PreviewDownloadQueue, PlayingGoesAheadOfPrefetchAndMovesAWaitingEntry)
{
    PreviewDownloadQueue queue;
    queue.replacePrefetchBatch (addresses (0, 4));
    queue.addForPlaying (address (10));
    queue.addForPlaying (address (2));  // waits in prefetch: moved, not doubled
    queue.addForPlaying (address (10)); // already waits for playing

    // The playing list holds 10 and 2. The prefetch list keeps 0, 1 and 3.
    EXPECT_EQ (queue.numWaitingForPlaying(), 2);
    EXPECT_EQ (queue.numWaitingPrefetch(), 3);

    const std::vector<juce::String> expected { previewAddressKey (address (10)), previewAddressKey (address (2)),
                                               previewAddressKey (address (0)), previewAddressKey (address (1)),
                                               previewAddressKey (address (3)) };
    EXPECT_EQ (claimAll (queue), expected);
    // A claimed entry no longer counts as waiting.
    EXPECT_FALSE (queue.isWaiting (previewAddressKey (address (2))));
}

TEST (PreviewDownloadQueue, ANewBatchReplacesTheWaitingOneAndIsCappedAt120)
{
    PreviewDownloadQueue queue;
    queue.replacePrefetchBatch (addresses (0, 10));
    queue.addForPlaying (address (3)); // now a play request: survives the new batch

    // Of the 200 addresses 100..299, only the first 120 (100..219) are kept. The old batch 0..9 is
    // dropped.
    queue.replacePrefetchBatch (addresses (100, 200));
    EXPECT_EQ (queue.numWaitingPrefetch(), PreviewDownloadQueue::maxPrefetchBatch);
    EXPECT_FALSE (queue.isWaiting (previewAddressKey (address (0))));
    EXPECT_TRUE (queue.isWaiting (previewAddressKey (address (3))));
    EXPECT_TRUE (queue.isWaiting (previewAddressKey (address (219))));
    EXPECT_FALSE (queue.isWaiting (previewAddressKey (address (220))));

    const auto order = claimAll (queue);
    // 121 is the 120 prefetch entries plus the one play request, which comes first.
    ASSERT_EQ (order.size(), 121u);
    EXPECT_EQ (order.front(), previewAddressKey (address (3)));
    EXPECT_EQ (order[1], previewAddressKey (address (100)));
}
