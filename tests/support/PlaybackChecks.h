#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace plom::test
{
/** A host as validators drive one: its rate, the block size it prepares
    with, and the blocks it then really calls with (cycled); the preview is
    a sine at `frequency`. */
struct HostBlocksCase
{
    double sampleRate;
    int preparedBlock;
    std::vector<int> hostBlocks;
    double frequency;
};

/** Rates from 1234 Hz to 384 kHz, blocks of one frame, odd sizes, larger
    than prepared and changing every block. */
const std::vector<HostBlocksCase>& validatorHosts();

/** How gtest shows a case: "44100 Hz, prepared 64, blocks 1000 17 4096, 440 Hz". */
void PrintTo (const HostBlocksCase& c, std::ostream* os);

/** "<rate>Hz_case<n>", for the tests' names. */
std::string hostBlocksCaseName (const ::testing::TestParamInfo<HostBlocksCase>& info);

/** What a listener checks of a rendered preview from frame `from` on: its
    first channel's pitch within 1 % of expectedHz, and every 10 ms
    window carrying the sound (no silent stretch). */
::testing::AssertionResult playsAtFrequencyWithoutGaps (const juce::AudioBuffer<float>& out, int from, double sampleRate, double expectedHz);
} // namespace plom::test
