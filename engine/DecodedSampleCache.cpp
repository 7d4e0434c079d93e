#include "engine/DecodedSampleCache.h"

#include <chrono>

namespace plom::engine
{

namespace
{
bool holdsSoundAt (const DecodedSample& sample, double rate)
{
    return sample.buffer.getNumSamples() > 0 && juce::approximatelyEqual (sample.sampleRate, rate);
}
} // namespace

juce::int64 DecodedSampleCache::nextUseTick()
{
    const auto now = (juce::int64) std::chrono::steady_clock::now().time_since_epoch().count();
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

    while ((int) entries.size() >= capacity && entries.find (key) == entries.end())
    {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.lastUsed < oldest->second.lastUsed)
                oldest = it;

        entries.erase (oldest);
    }

    auto& entry = entries[key];
    entry.buffer = std::move (buffer);
    entry.sampleRate = rate;
    entry.lastUsed = nextUseTick();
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
        it = juce::approximatelyEqual (it->second.sampleRate, rate) ? std::next (it) : entries.erase (it);
}

void DecodedSampleCache::clear()
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    entries.clear();
}

int DecodedSampleCache::size() const
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    return (int) entries.size();
}

size_t DecodedSampleCache::sampleBytes() const
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    size_t total = 0;
    for (const auto& [key, sample] : entries)
        total += (size_t) sample.buffer.getNumChannels() * (size_t) sample.buffer.getNumSamples() * sizeof (float);
    return total;
}
} // namespace plom::engine
