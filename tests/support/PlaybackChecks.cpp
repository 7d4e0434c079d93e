/*
 * Supplies the parameter cases for playback tests across host rates and block patterns, how gtest
 * prints and names each case, and the check that rendered output keeps the expected pitch with no
 * silent window.
 */
#include "support/PlaybackChecks.h"

#include "support/TestSignals.h"

#include <cmath>

namespace plom::test
{
const std::vector<HostBlocksCase>& validatorHosts()
{
    static const std::vector<HostBlocksCase> hosts { { 384000.0, 512, { 4096 }, 440.0 },
                                                     { 192000.0, 512, { 1, 17, 4096, 333 }, 440.0 },
                                                     { 96000.0, 64, { 64 }, 440.0 },
                                                     { 48000.0, 256, { 1 }, 440.0 },
                                                     { 44100.0, 64, { 1000, 17, 4096 }, 440.0 },
                                                     { 8000.0, 512, { 4096, 1, 64 }, 440.0 },
                                                     { 1234.0, 128, { 1, 300 }, 100.0 } };
    return hosts;
}

void PrintTo (const HostBlocksCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, prepared " << c.preparedBlock << ", blocks";

    for (const auto b : c.hostBlocks)
        *os << ' ' << b;

    *os << ", " << c.frequency << " Hz";
}

std::string hostBlocksCaseName (const ::testing::TestParamInfo<HostBlocksCase>& info)
{
    // The rate is cut to an integer and the case index appended so names stay unique: index 4
    // gives 44100Hz_case4.
    return std::to_string ((int) info.param.sampleRate) + "Hz_case" + std::to_string (info.index);
}

::testing::AssertionResult playsAtFrequencyWithoutGaps (const juce::AudioBuffer<float>& out, int from, double sampleRate, double expectedHz)
{
    const auto total = out.getNumSamples();
    const auto measured = measurePitch (out.getReadPointer (0, from), total - from, sampleRate);

    // The tolerance is 1 % of the expected pitch: for 440 Hz, a measurement from 435.6 to 444.4 Hz
    // passes.
    if (std::abs (measured - expectedHz) > expectedHz * 0.01)
        return ::testing::AssertionFailure() << "plays at " << measured << " Hz, expected " << expectedHz << " Hz";

    // Ten milliseconds of frames, never fewer than 8: 480 frames at 48 kHz, 12 at 1234 Hz.
    const auto window = juce::jmax (8, (int) (0.01 * sampleRate));

    // Only whole windows are checked, so a tail shorter than one window is never tested; an RMS of
    // 0.1 or less counts as silence.
    for (int at = from; at + window <= total; at += window)
        if (rms (out.getReadPointer (0, at), window) <= 0.1f)
            return ::testing::AssertionFailure() << "silent at " << at / sampleRate << " s";

    return ::testing::AssertionSuccess();
}
} // namespace plom::test
