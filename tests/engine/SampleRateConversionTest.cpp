/*
 * Checks whole-buffer sample-rate conversion through `SampleRateConversion::convert`. The output
 * length is the rate ratio times the input length, rounded up, and the channel count is kept. A
 * tone keeps its pitch and level, the passband stays flat, and tones above the new Nyquist
 * frequency drop by at least 140 dB. Unusable rates or empty input make the call return false.
 * `gainDecibels` feeds one second of sine through the converter and compares the middle halves of
 * input and output.
 */
#include "support/AudioFixtures.h"

#include "engine/SampleRateConversion.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plom::engine;

using namespace plom::test::audio;

namespace
{
/** Level change of a steady sine through the converter, measured away from the edges. */
double gainDecibels (double frequency, double from, double to, float peak = 0.5f)
{
    // The frame count equals the source rate, so the sine lasts exactly one second whatever the
    // rate, e.g. 44100 frames at 44100 Hz.
    const int frames = (int) from; // one second
    const auto input = makeSine (frequency, frames / from, from, 1, peak);
    juce::AudioBuffer<float> output;
    EXPECT_TRUE (SampleRateConversion::convert (input, from, to, output));

    // Only the middle half of each buffer is measured, so filter ramps at both ends stay out. At
    // 44100 to 48000 the input slice starts at frame 11025 for 22050 frames, and the output slice
    // starts at 12000 for 24000.
    const int inFrom = frames / 4, inCount = frames / 2;
    const int outFrom = output.getNumSamples() / 4, outCount = output.getNumSamples() / 2;
    // Output level minus input level: 0 dB for an unchanged tone, strongly negative for a rejected
    // one.
    return rmsDecibels (output.getReadPointer (0, outFrom), outCount) - rmsDecibels (input.getReadPointer (0, inFrom), inCount);
}
} // namespace

TEST (SampleRateConversion, OutputLengthIsTheRoundedUpRatio)
{
    struct Case
    {
        int frames;
        double from, to;
    };
    for (const auto c : { Case { 44100, 44100, 48000 }, Case { 12345, 44100, 48000 }, Case { 1, 44100, 48000 },
                          Case { 100000, 48000, 44100 }, Case { 777, 22050, 96000 }, Case { 9999, 96000, 44100 } })
    {
        // Worked example: 12345 frames from 44100 to 48000 gives 12345 × 48000 / 44100 = 13436.73,
        // so 13437 frames are expected; a single frame gives 1.088, so 2 frames.
        const auto expected = (int) std::ceil (c.to / c.from * c.frames);
        juce::AudioBuffer<float> output;
        ASSERT_TRUE (SampleRateConversion::convert (makeSine (500.0, c.frames / c.from, c.from, 2), c.from, c.to, output));
        EXPECT_EQ (output.getNumSamples(), expected) << c.frames << " at " << c.from << " -> " << c.to;
        EXPECT_EQ (output.getNumChannels(), 2);
    }
}

TEST (SampleRateConversion, KeepsPitchAndLevelOfATone)
{
    const auto input = makeSine (1000.0, 2.0, 44100.0, 2);
    juce::AudioBuffer<float> output;
    ASSERT_TRUE (SampleRateConversion::convert (input, 44100.0, 48000.0, output));

    // A tenth of a second (4800 frames) is skipped at each end of the output, and the input level
    // is taken over one second starting at the same frame.
    const int from = 4800, count = output.getNumSamples() - 9600;
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (measureFrequency (output.getReadPointer (ch, from), count, 48000.0), 1000.0, 1.0); // 0.1 %
        EXPECT_NEAR (rmsDecibels (output.getReadPointer (ch, from), count),
                     rmsDecibels (input.getReadPointer (ch, from), 44100), 0.05);
    }
}

TEST (SampleRateConversion, PassbandIsFlatTo21kHz)
{
    for (const double frequency : { 100.0, 5000.0, 15000.0, 20000.0, 20500.0, 21000.0 })
        EXPECT_NEAR (gainDecibels (frequency, 44100.0, 48000.0), 0.0, 0.1) << frequency << " Hz";

    // Downwards the band is set by the output's Nyquist frequency.
    EXPECT_NEAR (gainDecibels (21000.0, 48000.0, 44100.0), 0.0, 0.1);
}

TEST (SampleRateConversion, RejectsWhatCannotBeRepresentedByAtLeast140dB)
{
    // Tones above the new Nyquist frequency must vanish rather than fold back.
    for (const double frequency : { 22600.0, 23500.0 })
        EXPECT_LT (gainDecibels (frequency, 48000.0, 44100.0, 0.9f), -140.0) << frequency << " Hz";
}

TEST (SampleRateConversion, RefusesUnusableInput)
{
    // The output starts with one channel and 10 samples, so the final check shows that the refused
    // calls leave it empty rather than untouched.
    juce::AudioBuffer<float> output (1, 10);
    const auto tone = makeSine (1000.0, 1000 / 44100.0, 44100.0, 1);

    EXPECT_FALSE (SampleRateConversion::convert (tone, 0.0, 48000.0, output));
    EXPECT_FALSE (SampleRateConversion::convert (tone, 44100.0, -1.0, output));
    EXPECT_FALSE (SampleRateConversion::convert (tone, std::nan (""), 48000.0, output));
    // An empty input is refused even with valid rates.
    EXPECT_FALSE (SampleRateConversion::convert (juce::AudioBuffer<float>(), 44100.0, 48000.0, output));
    EXPECT_EQ (output.getNumSamples(), 0);
}
