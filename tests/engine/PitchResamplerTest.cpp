#include "engine/PitchResampler.h"
#include "support/PitchStepTone.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using plom::engine::PitchResampler;

// The pitch step as a listener hears it: a sine goes in, the level of the
// tone that comes out (at frequency x pitch) and of anything that folds back
// is measured at its frequency.

namespace
{
constexpr int outputFrames = 16384, settleFrames = 2048;

/** A sine through the step at a ratio (input frames per output frame),
    written in odd-sized chunks. */
std::vector<float> renderTone (double inputFrequency, double rate, double ratio)
{
    auto out = plom::test::sineThroughPitchStep (inputFrequency, rate, ratio, outputFrames, 0.5f, 777);
    EXPECT_EQ ((int) out.size(), outputFrames);
    out.resize ((size_t) outputFrames, 0.0f);
    return out;
}

/** Level in dB of the component at frequency in the settled output,
    against the input's amplitude of 0.5. */
double levelDecibels (const std::vector<float>& out, double frequency, double rate)
{
    return plom::test::toneLevelDecibels (out.data() + settleFrames, outputFrames - settleFrames, frequency, rate, 0.5);
}

struct StepCase
{
    int semitones;
    double rate;
    std::vector<double> band; // output frequencies a tone can reach from below the input's Nyquist frequency
};

std::string caseName (const StepCase& c)
{
    return (c.semitones < 0 ? "down" : "up") + std::to_string (std::abs (c.semitones)) + "_" + std::to_string ((int) c.rate);
}

// A pitch-down reaches the top of the band only from input near the input's
// Nyquist frequency; the far ones stop short of 16 kHz.
const std::vector<double> wholeBand { 1000.0, 10000.0, 16000.0, 20000.0 };
const std::vector<double> lowerBand { 1000.0, 10000.0 };

const StepCase stepCases[] = {
    { -12, 44100.0, lowerBand },
    { -7, 44100.0, lowerBand },
    { -1, 44100.0, wholeBand },
    { 1, 44100.0, wholeBand },
    { 7, 44100.0, wholeBand },
    { 12, 44100.0, wholeBand },
    { -12, 48000.0, lowerBand },
    { -7, 48000.0, lowerBand },
    { -1, 48000.0, wholeBand },
    { 1, 48000.0, wholeBand },
    { 7, 48000.0, wholeBand },
    { 12, 48000.0, wholeBand },
};

class PitchStepTest : public ::testing::TestWithParam<StepCase>
{
protected:
    double ratio() const { return std::pow (2.0, GetParam().semitones / 12.0); }
};

// The step once lost 1.1 dB at 21 kHz and 3.6 dB at 22 kHz of a 48 kHz output
// at +7 semitones (2.8 dB at 20 kHz of 44.1 kHz): the band is flat to 20 kHz.
TEST_P (PitchStepTest, PassbandIsFlatTo20kHzRelativeTo1kHz)
{
    const auto& c = GetParam();
    const auto reference = levelDecibels (renderTone (1000.0 / ratio(), c.rate, ratio()), 1000.0, c.rate);
    EXPECT_NEAR (reference, 0.0, 0.5);

    for (const auto frequency : c.band)
    {
        const auto out = renderTone (frequency / ratio(), c.rate, ratio());
        EXPECT_NEAR (levelDecibels (out, frequency, c.rate) - reference, 0.0, 0.5) << frequency << " Hz";
    }
}

// What folds back into the band: a pitch-up's input above the new Nyquist
// frequency aliases to rate - f x pitch; a pitch-down's input images at
// (rate - f) x pitch. Tones are chosen to land at each test frequency.
TEST_P (PitchStepTest, AliasesAndImagesInTheBandStayBelowMinus90dB)
{
    const auto& c = GetParam();
    int measured = 0;

    for (const auto landing : wholeBand)
    {
        const auto input = ratio() > 1.0 ? (c.rate - landing) / ratio() : c.rate - landing / ratio();

        if (input <= 0.0 || input >= c.rate / 2)
            continue; // no input tone folds to that frequency

        const auto out = renderTone (input, c.rate, ratio());
        EXPECT_LT (levelDecibels (out, landing, c.rate), -90.0) << input << " Hz in, at " << landing << " Hz";
        ++measured;
    }

    // Only a step of a semitone folds nothing into the band at all.
    if (std::abs (c.semitones) > 1)
    {
        EXPECT_GT (measured, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Shifts, PitchStepTest, ::testing::ValuesIn (stepCases), [] (const auto& caseInfo) {
    return caseName (caseInfo.param);
});

// Ratios at and beyond the held range, and ones that change every call, give
// finite output, as far as the written input reaches and no further.
TEST (PitchStep, HostileRatiosGiveFiniteOutputWithinTheInput)
{
    PitchResampler step;
    step.prepare (2, 4096);
    std::vector<float> left (4096, 0.5f), right (4096, -0.5f), outLeft (512), outRight (512);
    const float* source[] = { left.data(), right.data() };
    float* dest[] = { outLeft.data(), outRight.data() };

    for (const auto ratio : { 0.0, -1.0, std::nan (""), HUGE_VAL, 1e-300, 1e300, 0.125, 8.0, 0.9, 0.91, 1.0 })
    {
        step.reset();
        step.write (source, 4096);
        for (int call = 0; call < 64; ++call)
        {
            const auto got = step.render (dest, 512, call % 2 == 0 ? ratio : 1.3);
            ASSERT_GE (got, 0);
            ASSERT_LE (got, 512);

            for (int i = 0; i < got; ++i)
                ASSERT_TRUE (std::isfinite (outLeft[(size_t) i]) && std::isfinite (outRight[(size_t) i])) << ratio;
        }

        // The next output frame never lies beyond the input written.
        EXPECT_GE (step.getFramesAhead(), 0.0) << ratio;
    }
}
} // namespace
