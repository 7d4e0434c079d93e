#include "engine/DecodedSampleCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace plom::engine;

namespace
{
juce::AudioBuffer<float> soundMarked (float value, int frames = 16)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, frames);
    return b;
}

juce::String address (int i) { return "https://cdn.example/" + juce::String (i) + ".mp3"; }
} // namespace

TEST (DecodedSampleCache, TheSoundAfterFullEvictsTheLeastRecentlyUsed)
{
    DecodedSampleCache cache;
    for (int i = 0; i < DecodedSampleCache::capacity; ++i)
        cache.store (address (i), soundMarked ((float) i), 48000.0);
    ASSERT_EQ (cache.size(), 60);

    juce::AudioBuffer<float> out;
    ASSERT_TRUE (cache.fetch (address (0), 48000.0, out)); // played again: now the newest
    EXPECT_EQ (out.getSample (1, 5), 0.0f);

    cache.store (address (60), soundMarked (60.0f), 48000.0);
    EXPECT_EQ (cache.size(), 60);
    EXPECT_TRUE (cache.contains (address (0), 48000.0));
    EXPECT_FALSE (cache.contains (address (1), 48000.0)); // the oldest untouched one
    EXPECT_TRUE (cache.contains (address (60), 48000.0));

    // Replacing a sound already held evicts nothing.
    cache.store (address (30), soundMarked (-1.0f), 48000.0);
    EXPECT_EQ (cache.size(), 60);
    EXPECT_TRUE (cache.contains (address (2), 48000.0));
    ASSERT_TRUE (cache.fetch (address (30), 48000.0, out));
    EXPECT_EQ (out.getSample (0, 0), -1.0f);
}

TEST (DecodedSampleCache, ASoundCountsOnlyAtItsOwnRateAndWithSamples)
{
    DecodedSampleCache cache;
    cache.store ("a", soundMarked (0.5f), 44100.0);
    cache.store ("b", soundMarked (0.5f), 48000.0);
    cache.store ("empty", juce::AudioBuffer<float>(), 48000.0);

    juce::AudioBuffer<float> out;
    EXPECT_FALSE (cache.fetch ("a", 48000.0, out));
    EXPECT_FALSE (cache.fetch ("empty", 48000.0, out));
    EXPECT_TRUE (cache.fetch ("a", 44100.0, out));
    EXPECT_EQ (out.getNumSamples(), 16);

    cache.keepOnlyRate (48000.0);
    EXPECT_FALSE (cache.contains ("a", 44100.0));
    EXPECT_TRUE (cache.contains ("b", 48000.0));
    EXPECT_EQ (cache.sampleBytes(), 2u * 16u * sizeof (float));
}

namespace
{
/** A sound of the given size whose samples are never written: the cache only
    moves buffers, so even hundreds of megabytes cost no real memory here. */
juce::AudioBuffer<float> soundOfBytes (size_t bytes, int channels = 2)
{
    return juce::AudioBuffer<float> (channels, (int) (bytes / sizeof (float) / (size_t) channels));
}

constexpr size_t mib = size_t (1) << 20;
} // namespace

TEST (DecodedSampleCache, LongSoundsFromAHostileServerStayWithinTheByteBudget)
{
    // Eight channels of 150 s at 48 kHz, 230 MB each: ten of them were 2.3 GB.
    DecodedSampleCache cache;
    const auto eachBytes = (size_t) 8 * 150 * 48000 * sizeof (float);
    for (int i = 0; i < 10; ++i)
    {
        cache.store (address (i), soundOfBytes (eachBytes, 8), 48000.0);
        EXPECT_LE (cache.sampleBytes(), DecodedSampleCache::defaultByteBudget) << i;
        EXPECT_TRUE (cache.contains (address (i), 48000.0)) << i; // the newest always stays
    }
    EXPECT_EQ (cache.size(), 2);
    EXPECT_EQ (cache.sampleBytes(), 2 * eachBytes);
    EXPECT_TRUE (cache.contains (address (8), 48000.0));
}

TEST (DecodedSampleCache, EvictsTheLeastRecentlyUsedWhileOverItsByteBudget)
{
    struct Step
    {
        const char* key;
        size_t bytes;
        const char* fetched;
        std::vector<const char*> held;
    };
    const Step steps[] = {
        { "a", 3 * mib, nullptr, { "a" } },
        { "b", 3 * mib, nullptr, { "a", "b" } },
        { "c", 3 * mib, "a", { "a", "b", "c" } },     // 9 MiB of 10; a played again
        { "d", 2 * mib, nullptr, { "a", "c", "d" } }, // b was the least recently used
        { "c", 6 * mib, nullptr, { "c", "d" } },      // c grows in place: a goes
        { "huge", 40 * mib, nullptr, { "huge" } },    // larger than the budget: held alone
        { "e", 1 * mib, nullptr, { "e" } },           // and gone at the next store
        { "empty", 0, nullptr, { "e", "empty" } },
        { "e", 0, nullptr, { "e", "empty" } }, // replaced by nothing: its bytes freed
    };

    DecodedSampleCache cache (10 * mib);
    std::map<juce::String, size_t> lastStored;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.key) + ", " + juce::String ((juce::int64) step.bytes) + " bytes");
        if (step.fetched != nullptr)
        {
            juce::AudioBuffer<float> out;
            ASSERT_TRUE (cache.fetch (step.fetched, 48000.0, out));
        }
        cache.store (step.key, soundOfBytes (step.bytes), 48000.0);
        lastStored[step.key] = step.bytes;

        size_t heldBytes = 0;
        for (const auto* key : step.held)
        {
            heldBytes += lastStored[key];
            // An empty sound takes a place but never counts as present.
            EXPECT_EQ (cache.contains (key, 48000.0), lastStored[key] > 0) << key;
        }
        for (const auto& [key, bytes] : lastStored)
        {
            if (std::none_of (step.held.begin(), step.held.end(), [&] (const char* k) {
                    return key == k;
                }))
            {
                EXPECT_FALSE (cache.contains (key, 48000.0)) << key;
            }
        }

        EXPECT_EQ (cache.size(), (int) step.held.size());
        EXPECT_EQ (cache.sampleBytes(), heldBytes);
    }

    cache.keepOnlyRate (44100.0);
    EXPECT_EQ (cache.sampleBytes(), 0u);
    cache.store ("f", soundOfBytes (4 * mib), 48000.0);
    cache.clear();
    EXPECT_EQ (cache.sampleBytes(), 0u);
}
