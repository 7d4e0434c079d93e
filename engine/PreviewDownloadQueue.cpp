/*
 * Keeps two waiting deques under one mutex: play requests in the priority deque and fetch-ahead
 * addresses in the prefetch deque. queuedUrls holds the key of every address in either deque, so
 * no address waits twice. claimNext draws from the priority deque first, skips prefetch entries
 * that have left prefetchWanted, and counts running slots, which releaseSlot gives back.
 */
#include "engine/PreviewDownloadQueue.h"

#include "engine/PlayRequest.h"

#include <algorithm>

namespace plom::engine
{

std::optional<juce::String> PreviewDownloadQueue::addForPlaying (const juce::URL& url)
{
    const auto key = previewAddressKey (url);
    const std::lock_guard<std::mutex> lock (queueLock);

    // A new address goes to the back of the priority deque; a known one moves only when it waits
    // as a prefetch entry.
    if (queuedUrls.count (key) == 0)
    {
        queuedUrls.insert (key);
        priorityQueue.push_back (url);
    }
    else
    {
        const auto waiting = std::find_if (prefetchQueue.begin(), prefetchQueue.end(),
                                           [&] (const juce::URL& u) {
            return previewAddressKey (u) == key;
        });
        if (waiting == prefetchQueue.end())
            return std::nullopt; // already waits for playing

        priorityQueue.push_back (*waiting);
        prefetchQueue.erase (waiting);
    }

    // With a limit of 24, the 25th waiting address pushes out the oldest, whose key leaves both
    // sets so it can be queued again.
    if (priorityQueue.size() <= (size_t) maxWaitingForPlaying)
        return std::nullopt;

    auto oldest = previewAddressKey (priorityQueue.front());
    priorityQueue.pop_front();
    queuedUrls.erase (oldest);
    prefetchWanted.erase (oldest);
    return oldest;
}

void PreviewDownloadQueue::replacePrefetchBatch (const std::vector<juce::URL>& urls)
{
    const std::lock_guard<std::mutex> lock (queueLock);

    // Only the old prefetch entries lose their keys; priority entries keep theirs, so a batch
    // address already waiting for playing is not queued twice.
    for (const auto& old : prefetchQueue)
        queuedUrls.erase (previewAddressKey (old));
    prefetchQueue.clear();
    prefetchWanted.clear();

    const auto count = std::min (urls.size(), (size_t) maxPrefetchBatch);
    for (size_t i = 0; i < count; ++i)
    {
        const auto key = previewAddressKey (urls[i]);
        prefetchWanted.insert (key);
        if (queuedUrls.insert (key).second)
            prefetchQueue.push_back (urls[i]);
    }
}

std::optional<juce::URL> PreviewDownloadQueue::claimNext()
{
    const std::lock_guard<std::mutex> lock (queueLock);

    if (runningJobs >= maxRunningJobs)
        return std::nullopt;

    std::optional<juce::URL> next;
    if (! priorityQueue.empty())
    {
        next = priorityQueue.front();
        priorityQueue.pop_front();
    }
    else
    {
        while (! prefetchQueue.empty() && ! next)
        {
            auto candidate = prefetchQueue.front();
            prefetchQueue.pop_front();

            const auto key = previewAddressKey (candidate);
            // A prefetch entry whose key has left prefetchWanted is dropped and its key freed; the
            // loop goes on until an entry is wanted or the deque is empty.
            if (prefetchWanted.count (key) != 0)
                next = std::move (candidate);
            else
                queuedUrls.erase (key);
        }
    }

    if (next)
    {
        ++runningJobs;
        // The key is freed once claimed, so the same address can be queued again while its job
        // runs.
        queuedUrls.erase (previewAddressKey (*next));
    }

    return next;
}

void PreviewDownloadQueue::releaseSlot()
{
    const std::lock_guard<std::mutex> lock (queueLock);
    runningJobs = std::max (0, runningJobs - 1);
}

void PreviewDownloadQueue::clearWaiting()
{
    const std::lock_guard<std::mutex> lock (queueLock);
    priorityQueue.clear();
    prefetchQueue.clear();
    queuedUrls.clear();
    prefetchWanted.clear();
}

int PreviewDownloadQueue::getRunningJobs() const
{
    const std::lock_guard<std::mutex> lock (queueLock);
    return runningJobs;
}

bool PreviewDownloadQueue::isWaiting (const juce::String& key) const
{
    const std::lock_guard<std::mutex> lock (queueLock);
    return queuedUrls.count (key) != 0;
}

int PreviewDownloadQueue::numWaitingForPlaying() const
{
    const std::lock_guard<std::mutex> lock (queueLock);
    return (int) priorityQueue.size();
}

int PreviewDownloadQueue::numWaitingPrefetch() const
{
    const std::lock_guard<std::mutex> lock (queueLock);
    return (int) prefetchQueue.size();
}
} // namespace plom::engine
