/*
 * Checks the wet/dry crossfade of MixableEffectBase and the gains, bypass fade, playhead state and
 * allocation behaviour of Effect. A test effect negates the signal on its wet path and counts path
 * calls. Fed blocks of ones, each output sample then equals the dry weight minus the wet weight.
 * wetAfterSteps recomputes the expected wet gain of a ramp that is linear in decibels. Each test
 * prepares before switching or processing, since the ramp length comes from the prepared sample
 * rate.
 */
#include "framework/Effect.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using brellix::Effect;

namespace
{
/** Wet path inverts the signal, so the mix of wet and dry is readable from
    the output: out = x (dry - wet). */
class InvertingEffect : public brellix::MixableEffectBase
{
public:
    // Tests read these to see which paths ran for a block, and reset them by hand between blocks.
    int dryCalls = 0, wetCalls = 0;

protected:
    void prepareEffect (const juce::dsp::ProcessSpec&) override {}
    void processWet (juce::AudioBuffer<float>& b) override
    {
        ++wetCalls;
        b.applyGain (-1.0f);
    }
    void processDry (juce::AudioBuffer<float>&) override { ++dryCalls; }
};

// With every sample at 1.0, each output sample equals the total gain applied to it.
juce::AudioBuffer<float> ones (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, n);
    return b;
}

// Wet gain a dB ramp from 0 to -100 over 1680 steps gives after step k.
float wetAfterSteps (int k, float fromDb = 0.0f, float toDb = -100.0f)
{
    // For k = 840 of 1680 steps the level is -50 dB, a gain of about 0.00316; from -100 dB down
    // the gain is taken as zero.
    const auto level = fromDb + (toDb - fromDb) * (float) k / 1680.0f;
    return level > -100.0f ? std::pow (10.0f, level / 20.0f) : 0.0f;
}

void process (brellix::MixableEffectBase& e, juce::AudioBuffer<float>& b)
{
    e.process (b.getArrayOfWritePointers(), b.getNumChannels(), b.getNumSamples());
}

TEST (MixableEffect, DisablingRampsTheWetLevelInDecibelsThenRunsOnlyTheDryPath)
{
    InvertingEffect e;
    e.prepare ({ 48000.0, 2048, 2 });
    e.setEnabled (false);
    // 1680 steps is 35 ms at 48 kHz.
    EXPECT_EQ (e.getRamp (0).totalSteps, 1680);

    auto block = ones (2, 2048);
    process (e, block);

    for (const int i : { 0, 100, 839, 1500, 1678 })
    {
        // Sample i sees i + 1 steps, so the ramp advances before each sample is mixed; with wet
        // weight w the output is (1 - w) - w.
        const auto wet = wetAfterSteps (i + 1);
        EXPECT_NEAR (block.getSample (0, i), (1.0f - wet) - wet, 1e-4f) << "sample " << i;
        EXPECT_EQ (block.getSample (1, i), block.getSample (0, i));
    }

    // From sample 1679 all 1680 steps are taken and the wet weight is zero.
    for (int i = 1679; i < 2048; ++i)
        ASSERT_FLOAT_EQ (block.getSample (0, i), 1.0f) << i; // fully dry after the ramp

    // With the ramp over, a block must skip the wet path and run the dry path once.
    e.wetCalls = e.dryCalls = 0;
    block = ones (2, 512);
    process (e, block);
    EXPECT_EQ (e.wetCalls, 0);
    EXPECT_EQ (e.dryCalls, 1);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 1.0f);
}

TEST (MixableEffect, ReenablingMidFadeStartsANewRampFromTheLevelReached)
{
    InvertingEffect e;
    e.prepare ({ 48000.0, 1024, 1 });
    e.setEnabled (false);

    auto block = ones (1, 840);
    process (e, block);
    // 840 samples are half the ramp, so the level sits halfway to -100 dB.
    EXPECT_NEAR (e.getRamp (0).current, -50.0f, 0.01f);

    e.setEnabled (true);
    // Re-enabling restarts a full 1680-step ramp, this time from -50 dB back to 0 dB.
    EXPECT_EQ (e.getRamp (0).remaining, 1680);
    block = ones (1, 1);
    process (e, block);
    const auto wet = wetAfterSteps (1, -50.0f, 0.0f);
    EXPECT_NEAR (block.getSample (0, 0), (1.0f - wet) - wet, 1e-4f);
}

TEST (MixableEffect, ZeroSampleRateSwitchesAtOnce)
{
    InvertingEffect e;
    e.prepare ({ 0.0, 256, 1 });
    e.setEnabled (false);
    // At a zero sample rate the level jumps straight to -100 dB and no ramp remains.
    EXPECT_EQ (e.getRamp (0).remaining, 0);
    EXPECT_EQ (e.getRamp (0).current, -100.0f);

    auto block = ones (1, 256);
    process (e, block);
    EXPECT_EQ (e.wetCalls, 0);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 1.0f);
}

TEST (MixableEffect, EnabledAndIdleTakesTheFullWetShortcut)
{
    InvertingEffect e;
    e.prepare ({ 44100.0, 512, 2 });
    // 44100 x 0.035 = 1543.5, rounded to 1544 steps.
    EXPECT_EQ (e.getRamp (0).totalSteps, 1544);

    auto block = ones (2, 512);
    process (e, block);
    // Enabled with no ramp pending, the dry path never runs and every sample is negated.
    EXPECT_EQ (e.dryCalls, 0);
    EXPECT_FLOAT_EQ (block.getSample (1, 511), -1.0f);
}

struct GainCase
{
    float inDb, outDb, expected;
};

class EffectGainTest : public ::testing::TestWithParam<GainCase>
{};

TEST_P (EffectGainTest, GainsApplyAroundAnUnchangedMainStage)
{
    const auto c = GetParam();
    Effect e;
    e.prepare ({ 48000.0, 512, 2 });
    e.setInputGainDb (c.inDb);
    e.setOutputGainDb (c.outDb);

    auto block = ones (2, 512);
    process (e, block);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; i += 97)
            EXPECT_NEAR (block.getSample (ch, i), c.expected, 1e-5f);
}

// -6 and +6 dB cancel, -100 dB in or -120 dB out silence the block, and +6 dB alone gives
// 10^(6/20) = 1.9952623.
INSTANTIATE_TEST_SUITE_P (Gains, EffectGainTest,
                          ::testing::Values (GainCase { -6.0f, 6.0f, 1.0f },
                                             GainCase { 0.0f, 0.0f, 1.0f },
                                             GainCase { -100.0f, 0.0f, 0.0f },
                                             GainCase { 0.0f, -120.0f, 0.0f },
                                             GainCase { 6.0f, 0.0f, 1.9952623f }));

TEST (Effect, SwitchedOffFadesBothGainsToUnityAndThenPassesTheBlock)
{
    Effect e;
    e.prepare ({ 48000.0, 4096, 2 });
    e.setInputGainDb (-100.0f); // silent while on
    e.setOutputGainDb (0.0f);

    auto block = ones (2, 512);
    process (e, block);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);

    // Both gains now fade to 0 dB over 1680 samples: sample 0 is still nearly silent, sample 1000
    // is partway, and sample 1700 is untouched.
    e.setEnabled (false);
    block = ones (2, 4096);
    process (e, block);
    EXPECT_LT (block.getSample (0, 0), 0.01f);
    EXPECT_GT (block.getSample (0, 1000), 0.0f);
    EXPECT_FLOAT_EQ (block.getSample (0, 1700), 1.0f); // after 35 ms: unchanged
    EXPECT_FLOAT_EQ (block.getSample (1, 4095), 1.0f);
}

TEST (Effect, PlayheadWithoutPlayingFlagMeansStopped)
{
    Effect e;
    juce::AudioPlayHead::PositionInfo playing;
    playing.setIsPlaying (true);
    e.updatePlayhead (playing);
    EXPECT_TRUE (e.isPlaying());

    e.updatePlayhead (juce::AudioPlayHead::PositionInfo {});
    EXPECT_FALSE (e.isPlaying());
}

TEST (Effect, ProcessAllocatesNothingAfterPrepare)
{
    Effect e;
    e.prepare ({ 48000.0, 512, 2 });
    e.setInputGainDb (-6.0f);
    e.setOutputGainDb (3.0f);
    auto block = ones (2, 512);

    plom::test::ScopedAllocationCounter counter;

    for (int b = 0; b < 20; ++b)
    {
        // Blocks 0 to 3 fade out over 1680 samples, block 4 is inactive, blocks 5 to 8 fade in and
        // block 9 is fully wet; blocks 10 to 19 repeat this.
        if (b % 5 == 0)
            e.setEnabled (b % 10 != 0); // shortcut, ramping and inactive blocks
        process (e, block);
    }

    EXPECT_EQ (counter.getCount(), 0);
}
} // namespace
