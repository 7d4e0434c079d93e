#include "engine/DecodedSampleCache.h"

#include <gtest/gtest.h>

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
