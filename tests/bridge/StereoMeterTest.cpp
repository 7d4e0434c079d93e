/*
 * Checks a level meter in two parts. A brellix::MeterSource takes the peak magnitude of each
 * channel from a block. A StereoMeter reads that source: targetForLevel maps a level to a 0..1
 * target, tick() moves the displayed values toward the target, and setSize() lays out and paints
 * two bars. Tests feed blocks through measure(), and the meter tests run in the MessageLoopTest
 * fixture.
 */
#include "bridge/StereoMeter.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace plom::test
{
namespace
{
using bridge::StereoMeter;

void measure (brellix::MeterSource& source, const juce::AudioBuffer<float>& block)
{
    source.measureBlock (block.getArrayOfReadPointers(), block.getNumChannels(), block.getNumSamples());
}

juce::AudioBuffer<float> constant (float value, int channels, int samples = 512)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}
} // namespace

TEST (MeterSource, LevelsAreThePeakMagnitudeOfEachChannel)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> block;
        float left, right, target;
    };

    auto sine = makeSine (440.0, 0.05, 48000.0, 2, 1.0f);
    auto loud = makeSine (440.0, 0.05, 48000.0, 2, 2.0f);
    auto split = constant (0.25f, 2);
    // This overwrites only the right channel, so left stays 0.25 and right becomes -0.75. Its
    // magnitude, 0.75, is the expected right level.
    juce::FloatVectorOperations::fill (split.getWritePointer (1), -0.75f, split.getNumSamples());

    // Each case gives the expected left and right levels and the target for the left level. A
    // one-channel block is expected to report its level on both sides.
    const Case cases[] = {
        { "full-scale sine", sine, 1.0f, 1.0f, 72.0f / 78.0f },
        { "+6 dB sine", loud, 2.0f, 2.0f, 1.0f },
        { "silence", constant (0.0f, 2), 0.0f, 0.0f, 0.0f },
        { "all negative", constant (-0.5f, 2), 0.5f, 0.5f, StereoMeter::targetForLevel (0.5f) },
        { "mono drives both", constant (-0.25f, 1), 0.25f, 0.25f, StereoMeter::targetForLevel (0.25f) },
        { "channels apart", split, 0.25f, 0.75f, StereoMeter::targetForLevel (0.25f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        brellix::MeterSource source;
        measure (source, c.block);
        EXPECT_NEAR (source.getLeftLevel(), c.left, 1.0e-3f);
        EXPECT_NEAR (source.getRightLevel(), c.right, 1.0e-3f);
        // Only the left level is turned into a target, so in "channels apart" the right channel's
        // higher peak leaves the target unchanged.
        EXPECT_NEAR (StereoMeter::targetForLevel (source.getLeftLevel()), c.target, 1.0e-3f);
    }

    EXPECT_FLOAT_EQ (StereoMeter::targetForLevel (-1.0f), 0.0f);
    EXPECT_FLOAT_EQ (StereoMeter::targetForLevel (std::nanf ("")), 0.0f);
    EXPECT_FLOAT_EQ (StereoMeter::targetForLevel (1.0e-5f), 0.0f); // -100 dB
}

TEST (MeterSource, SilenceAndBadInputWriteZero)
{
    brellix::MeterSource source;
    measure (source, constant (0.5f, 2));
    source.measureSilence();
    EXPECT_EQ (source.getLeftLevel(), 0.0f);

    measure (source, constant (0.5f, 2));
    // A null channel array with zero channels resets the levels to zero instead of keeping the
    // previous block's levels.
    source.measureBlock (nullptr, 0, 512);
    EXPECT_EQ (source.getRightLevel(), 0.0f);
}

class StereoMeterTest : public MessageLoopTest
{
};

TEST_F (StereoMeterTest, ZeroToFullTakesSixEqualTicks)
{
    brellix::MeterSource source;
    StereoMeter meter (source);
    meter.setSize (270, 17);

    measure (source, constant (2.0f, 2));

    std::vector<float> steps;
    for (int i = 0; i < 8; ++i)
    {
        meter.tick();
        steps.push_back (meter.getDisplayedLeft());
    }

    // Each tick adds an equal step of 1/6 toward the target of 1.0, so the left value is 0.5 after
    // the third tick.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (steps[(size_t) i], (i + 1) / 6.0f, 1.0e-5f) << i;

    EXPECT_FLOAT_EQ (steps[6], 1.0f);
    EXPECT_FLOAT_EQ (steps[7], 1.0f);
    EXPECT_FLOAT_EQ (meter.getDisplayedRight(), 1.0f);
}

TEST_F (StereoMeterTest, BarGeometryAndLengthCap)
{
    brellix::MeterSource source;
    StereoMeter meter (source);

    meter.setSize (270, 17);
    // At 270 x 17, each bar starts 24 px in and is 222 px long (270 - 24 - 24). The 17 px height
    // splits into two 8 px bars with a 1 px gap, which puts the right bar at y 9.
    EXPECT_EQ (meter.getLeftBar(), juce::Rectangle<float> (24.0f, 0.0f, 222.0f, 8.0f));
    EXPECT_EQ (meter.getRightBar(), juce::Rectangle<float> (24.0f, 9.0f, 222.0f, 8.0f));
    EXPECT_FLOAT_EQ (meter.barLength (1.0f), 222.0f);

    meter.setSize (400, 17);
    // At 400 px the space between the margins is 352 px, but the bar length stops at 230. Levels
    // above 1 add nothing, and negative levels give zero length.
    EXPECT_FLOAT_EQ (meter.barLength (1.0f), 230.0f);
    EXPECT_FLOAT_EQ (meter.barLength (5.0f), 230.0f);
    EXPECT_FLOAT_EQ (meter.barLength (-1.0f), 0.0f);

    meter.setSize (30, 0); // narrower than the margins
    EXPECT_FLOAT_EQ (meter.getLeftBar().getWidth(), 0.0f);
}

TEST_F (StereoMeterTest, DrawsTheGradientOnlyWhereTheBarIs)
{
    brellix::MeterSource source;
    StereoMeter meter (source);
    meter.setSize (270, 17);
    measure (source, constant (2.0f, 2));
    for (int i = 0; i < 6; ++i)
        meter.tick();

    const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    // After six ticks the bar spans x 24 to 246, so these two pixels sample the gradient near its
    // start and its end.
    const auto start = image.getPixelAt (26, 4);
    const auto end = image.getPixelAt (24 + 220, 4);
    EXPECT_GT (start.getBlue(), 200);                    // FFA28BFF end
    EXPECT_LT (end.getBlue(), 90);                       // FFEDFF1E end
    EXPECT_EQ (image.getPixelAt (10, 4).getAlpha(), 0);  // no track
    EXPECT_EQ (image.getPixelAt (260, 4).getAlpha(), 0); // beyond the bar
}
} // namespace plom::test
