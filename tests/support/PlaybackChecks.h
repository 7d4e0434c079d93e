#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace plom::test
{
/** What a listener checks of a rendered preview from frame `from` on: its
    first channel's frequency within 1 % of expectedHz, and every 10 ms
    window carrying the sound (no silent stretch). */
::testing::AssertionResult playsAtFrequencyWithoutGaps (const juce::AudioBuffer<float>& out, int from, double sampleRate, double expectedHz);
} // namespace plom::test
