/*
 * Implements the cache as a hash map from key to decoded sound. It keeps a running byte total and
 * a strictly increasing use tick per entry. Every public call holds cacheLock for its whole body.
 * store inserts or replaces, then evicts by scanning linearly for the smallest tick. fetch copies
 * the sound into the caller's buffer, so later evictions do not affect it.
 */
#include "engine/DecodedSampleCache.h"

#include <chrono>

namespace plom::engine
{

namespace
{
bool holdsSoundAt (const DecodedSample& sample, double rate)
{
    // An empty buffer never counts as present, even at the matching rate.
    return sample.buffer.getNumSamples() > 0 && juce::approximatelyEqual (sample.sampleRate, rate);
}

size_t bytesOf (const juce::AudioBuffer<float>& buffer)
{
    return (size_t) buffer.getNumChannels() * (size_t) buffer.getNumSamples() * sizeof (float);
}
} // namespace

DecodedSampleCache::DecodedSampleCache (size_t budget)
    : byteBudget (budget)
{}

juce::int64 DecodedSampleCache::nextUseTick()
{
    const auto now = (juce::int64) std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock can return the same count twice. Taking at least lastTick + 1 keeps every tick
    // distinct, so the eviction order is always defined.
    lastTick = juce::jmax (now, lastTick + 1);
    return lastTick;
}

bool DecodedSampleCache::fetch (const juce::String& key, double rate, juce::AudioBuffer<float>& bufferOut)
{
    const std::lock_guard<std::mutex> lock (cacheLock);

    const auto found = entries.find (key);
    if (found == entries.end() || ! holdsSoundAt (found->second, rate))
        return false;

    bufferOut.makeCopyOf (found->second.buffer);
    found->second.lastUsed = nextUseTick();
    return true;
}

void DecodedSampleCache::store (const juce::String& key, juce::AudioBuffer<float> buffer, double rate)
{
    const std::lock_guard<std::mutex> lock (cacheLock);

    auto& entry = entries[key];
    // operator[] default-constructs a missing entry with an empty buffer. Subtracting its bytes
    // therefore removes nothing for a new key and the old sound's size for a replaced one.
    heldBytes -= bytesOf (entry.buffer);
    heldBytes += bytesOf (buffer);
    entry.buffer = std::move (buffer);
    entry.sampleRate = rate;
    entry.lastUsed = nextUseTick(); // the newest, so never the one evicted below

    // At least one entry is always kept, so a sound larger than the budget stays alone. Example:
    // budget 100 bytes, an older 60-byte entry and a 30-byte entry, then a 50-byte store. That
    // totals 140, and evicting the 60-byte one leaves 80, which ends the loop.
    while (entries.size() > 1 && ((int) entries.size() > capacity || heldBytes > byteBudget))
    {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.lastUsed < oldest->second.lastUsed)
                oldest = it;

        erase (oldest);
    }
}

void DecodedSampleCache::erase (std::unordered_map<juce::String, DecodedSample>::iterator it)
{
    // Keeps heldBytes in step before the entry and its buffer are destroyed.
    heldBytes -= bytesOf (it->second.buffer);
    entries.erase (it);
}

bool DecodedSampleCache::contains (const juce::String& key, double rate) const
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    const auto found = entries.find (key);
    return found != entries.end() && holdsSoundAt (found->second, rate);
}

void DecodedSampleCache::keepOnlyRate (double rate)
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (juce::approximatelyEqual (it->second.sampleRate, rate))
            ++it;
        else
            erase (it++);
    }
}

void DecodedSampleCache::clear()
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    entries.clear();
    heldBytes = 0;
}

int DecodedSampleCache::size() const
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    return (int) entries.size();
}

size_t DecodedSampleCache::sampleBytes() const
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    return heldBytes;
}
} // namespace plom::engine
