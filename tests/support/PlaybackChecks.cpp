#include "support/PlaybackChecks.h"

#include "support/TestSignals.h"

#include <cmath>

namespace plom::test
{
::testing::AssertionResult playsAtFrequencyWithoutGaps (const juce::AudioBuffer<float>& out, int from, double sampleRate, double expectedHz)
{
    const auto total = out.getNumSamples();
    const auto measured = measureFrequency (out.getReadPointer (0, from), total - from, sampleRate);

    if (std::abs (measured - expectedHz) > expectedHz * 0.01)
        return ::testing::AssertionFailure() << "plays at " << measured << " Hz, expected " << expectedHz << " Hz";

    const auto window = juce::jmax (8, (int) (0.01 * sampleRate));

    for (int at = from; at + window <= total; at += window)
        if (rms (out.getReadPointer (0, at), window) <= 0.1f)
            return ::testing::AssertionFailure() << "silent at " << at / sampleRate << " s";

    return ::testing::AssertionSuccess();
}
} // namespace plom::test
