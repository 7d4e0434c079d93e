#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

namespace plom::engine
{

/** The order in which preview addresses are fetched: addresses asked for
    playing (priority) always before those fetched ahead (prefetch), and at
    most `maxRunningJobs` at a time.

    It only decides; the caller starts the jobs. Whether an address is cached
    or in flight is the caller's to check before queueing.

    Threads: any thread but the audio thread; every call takes `queueLock` for
    its own duration only, so callers never hold it beside another lock.
*/
class PreviewDownloadQueue
{
public:
    static constexpr int maxRunningJobs = 6;
    static constexpr int maxPrefetchBatch = 120;
    /** Only the newest play request plays; the others waiting are kept as a
        short history of what was asked for, not as a backlog without end. */
    static constexpr int maxWaitingForPlaying = 24;

    /** Queues an address for playing: appended to the priority deque, or moved
        there when it waits among the prefetched ones; nothing when it already
        waits there. When the priority deque is full its oldest entry leaves
        it: that address's key is returned, so its parked request can go too. */
    std::optional<juce::String> addForPlaying (const juce::URL& url);

    /** Replaces the prefetch batch: waiting prefetch entries are dropped, then
        those of the first `maxPrefetchBatch` addresses not already waiting
        are queued; the rest of the batch is not kept. */
    void replacePrefetchBatch (const std::vector<juce::URL>& urls);

    /** When fewer than `maxRunningJobs` run and an address waits: takes a slot
        and returns the next address (priority first, then prefetch entries of
        the latest batch). */
    std::optional<juce::URL> claimNext();

    /** Frees a slot taken by claimNext() (never below zero). */
    void releaseSlot();

    /** Forgets every waiting address (running slots are left as they are). */
    void clearWaiting();

    int getRunningJobs() const;
    bool isWaiting (const juce::String& key) const;
    int numWaitingForPlaying() const;
    int numWaitingPrefetch() const;

private:
    mutable std::mutex queueLock;
    std::deque<juce::URL> priorityQueue, prefetchQueue;
    std::unordered_set<juce::String> queuedUrls;     // every address in either deque
    std::unordered_set<juce::String> prefetchWanted; // the queued part of the latest prefetch batch
    int runningJobs = 0;
};
} // namespace plom::engine
