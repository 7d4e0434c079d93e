#include "engine/TimeStretcher.h"
#include "support/AllocationCounter.h"
#include "support/StderrCapture.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace plom::engine;
using namespace plom::test;

// The real-time stretcher as the audio callback drives it: the blocks right
// after a reset, unusual rates and host block sizes.

namespace
{
using Engine = TimeStretcher::RealtimeEngine;

const float sevenSemitones = std::pow (2.0f, 7.0f / 12.0f);

/** Feeds input the way the audio callback does (while the engine asks for
    input, a block of what it asks for, at least the pull's size and at most
    its largest input block; else a run without input) and pulls blocks of the
    sizes in blockSizes, cycled, until outputLength frames are out. A pull
    that cannot be served leaves its block silent and is counted. */
struct Streamer
{
    TimeStretcher& ts;
    const juce::AudioBuffer<float>& input;
    int readPos = 0;
    int failedPulls = 0;

    void renderBlock (juce::AudioBuffer<float>& out, int start, int n)
    {
        const juce::AudioBuffer<float> none;

        for (int pass = 0; pass < 2048 && ts.getOutputFill() < n; ++pass)
        {
            const auto needed = ts.getInputFramesNeeded();

            if (ts.getInputFill() < needed)
            {
                juce::AudioBuffer<float> block (2, juce::jlimit (1, ts.getMaxInputBlock(), juce::jmax (n, needed - ts.getInputFill())));

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        block.setSample (ch, i, input.getSample (ch, (readPos + i) % input.getNumSamples()));

                readPos += block.getNumSamples();
                ts.process (block);
            }
            else
            {
                ts.process (none);
            }
        }

        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);

        if (! ts.pull (view, 0, n))
        {
            view.clear();
            ++failedPulls;
        }
    }

    juce::AudioBuffer<float> render (int outputLength, const std::vector<int>& blockSizes)
    {
        juce::AudioBuffer<float> out (2, outputLength);
        out.clear();
        size_t next = 0;

        for (int start = 0; start < outputLength;)
        {
            const auto n = juce::jmin (blockSizes[next++ % blockSizes.size()], outputLength - start);
            renderBlock (out, start, n);
            start += n;
        }

        return out;
    }
};

/** A sine on the left, a click every quarter second on the right. */
juce::AudioBuffer<float> sineAndClicks (double frequency, double seconds, double rate)
{
    auto out = makeSine (frequency, seconds, rate);
    const auto clicks = makeClickTrack (240.0, seconds, rate, 1);
    out.copyFrom (1, 0, clicks, 0, 0, juce::jmin (out.getNumSamples(), clicks.getNumSamples()));
    return out;
}

std::string engineName (Engine e)
{
    return e == Engine::finer ? "R3" : "R2";
}

// ---------------------------------------------------------------------------
// The blocks right after a reset

struct FactorPair
{
    float stretch, pitch;
};

const FactorPair factorTable[] = {
    { 1.333f, sevenSemitones },
    { 0.5f, 0.5f },
    { 2.0f, 2.0f },
    { 1.0f, 1.0f },
    { 0.75f, 1.0f / sevenSemitones },
    { 3.0f, 1.5f },
    { 1.0f, 8.0f },
    { 8.0f, 0.125f },
};

class AfterResetTest : public ::testing::TestWithParam<Engine>
{};

// Rubber Band's resampler allocated on the first block after every reset (R3
// once, R2 once per channel); the counter is armed over the blocks right
// after each reset (a seek, a new sound, a resync), at every factor pair.
TEST_P (AfterResetTest, BlocksRightAfterResetsAllocateNothing)
{
    TimeStretcher ts (GetParam());
    ts.prepare (48000.0, 2, 512);
    const auto input = makeSine (440.0, 2.0, 48000.0);
    Streamer streamer { ts, input };
    juce::AudioBuffer<float> out (2, 512);

    for (const auto& f : factorTable)
    {
        for (int reset = 0; reset < 3; ++reset)
        {
            // Audio at the pair before the reset, so the reset follows real work.
            ts.setStretchFactor (f.stretch);
            ts.setPitchFactor (f.pitch);
            for (int b = 0; b < 4; ++b)
                streamer.renderBlock (out, 0, 512);

            ScopedAllocationCounter counter;
            ts.reset();

            for (int b = 0; b < 6; ++b)
                streamer.renderBlock (out, 0, 512);

            EXPECT_EQ (counter.getCount(), 0) << f.stretch << " x " << f.pitch << ", reset " << reset;
        }
    }

    EXPECT_EQ (streamer.failedPulls, 0);
}

// Once the engine's resampler had met two ratios, a reset restarted it from
// the last stream's buffer: the first output came up to 10 ms late. A click
// at input frame 0 comes out at output frame 0 after every reset, at any pitch.
TEST_P (AfterResetTest, ClickAtInputFrameZeroComesOutAtFrameZeroAfterEveryReset)
{
    constexpr double rate = 48000.0;
    TimeStretcher ts (GetParam());
    ts.prepare (rate, 2, 512);
    const auto clicks = makeClickTrack (120.0, 4.0, rate);

    for (const auto& f : factorTable)
    {
        // The onset finder needs clicks spaced apart and kept sharp: far
        // stretches smear a click's start by a few ms inside the engine.
        if (f.stretch * f.pitch < 0.3f || f.stretch * f.pitch > 2.5f)
            continue;

        for (int reset = 0; reset < 2; ++reset)
        {
            ts.reset();
            ts.setStretchFactor (f.stretch);
            ts.setPitchFactor (f.pitch);
            Streamer streamer { ts, clicks };
            const auto out = streamer.render (48000, { 512 });
            const auto onsets = findOnsets (out.getReadPointer (0), out.getNumSamples(), 0.3f, (int) (0.2 * rate));

            ASSERT_FALSE (onsets.empty()) << f.stretch << " x " << f.pitch;
            EXPECT_NEAR (onsets.front() / rate, 0.0, 0.003) << f.stretch << " x " << f.pitch << ", reset " << reset;

            // The engine places stretched transients to within a hop or so.
            if (onsets.size() > 1)
            {
                EXPECT_NEAR ((onsets[1] - onsets[0]) / rate, 0.5 * f.stretch, 0.01 * f.stretch + 0.005) << f.stretch << " x " << f.pitch;
            }

            // Another pitch before the next reset, so the engine has met several ratios.
            ts.setPitchFactor (f.pitch * 1.25f);
            streamer.render (2048, { 512 });
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Engines, AfterResetTest, ::testing::Values (Engine::finer, Engine::faster), [] (const auto& caseInfo) {
    return engineName (caseInfo.param);
});

// ---------------------------------------------------------------------------
// Rates and host block sizes

const std::vector<int> varyingBlocks { 512, 17, 4096, 1, 333, 64, 2048, 5 };

struct RateCase
{
    double rate;
    std::vector<int> blocks;
    std::string name;
};

std::vector<RateCase> rateCases()
{
    std::vector<RateCase> cases;

    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        const auto r = std::to_string ((int) rate);

        for (const int b : { 1, 17, 64, 512, 4096 })
            cases.push_back ({ rate, { b }, r + "Hz_blocks" + std::to_string (b) });

        cases.push_back ({ rate, varyingBlocks, r + "Hz_blocksVarying" });
    }

    return cases;
}

class RatesAndBlocksTest : public ::testing::TestWithParam<RateCase>
{};

// Rubber Band printed warnings at these rates and block sizes: R3 outside
// 8-192 kHz ("Unsupported sample rate"), a forced input buffer growth and
// writes past its output ring (audio dropped). None may appear; the output
// has the pitch and the speed asked for.
TEST_P (RatesAndBlocksTest, PlaysAtTheRightPitchAndSpeedWithoutEngineWarnings)
{
    const auto c = GetParam();
    constexpr float stretch = 1.333f;
    const double frequency = 440.0;
    const auto prepared = *std::max_element (c.blocks.begin(), c.blocks.end());

    StderrCapture capture;
    TimeStretcher ts;
    ASSERT_TRUE (ts.prepare (c.rate, 2, prepared));
    ts.setStretchFactor (stretch);
    ts.setPitchFactor (sevenSemitones);

    const auto input = sineAndClicks (frequency, 2.0, c.rate);
    Streamer streamer { ts, input };
    const auto out = streamer.render ((int) (1.3 * c.rate), c.blocks);
    const auto warnings = capture.text();

    EXPECT_EQ (warnings, "");
    EXPECT_EQ (streamer.failedPulls, 0);
    EXPECT_EQ (ts.getEngineInUse(), c.rate > 192000.0 ? Engine::faster : Engine::finer);

    const auto from = (int) (0.2 * c.rate);
    const auto expected = frequency * sevenSemitones;
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, from), out.getNumSamples() - from, c.rate), expected, expected * 0.01);

    // Speed: the clicks, a quarter second apart going in, come out stretch times as far apart.
    const auto onsets = findOnsets (out.getReadPointer (1), out.getNumSamples(), 0.3f, (int) (0.2 * c.rate));
    ASSERT_GE (onsets.size(), 3u);
    const auto spacing = (onsets.back() - onsets.front()) / (c.rate * (double) (onsets.size() - 1));
    EXPECT_NEAR (spacing, 0.25 * stretch, 0.25 * stretch * 0.01);
}

INSTANTIATE_TEST_SUITE_P (Table, RatesAndBlocksTest, ::testing::ValuesIn (rateCases()), [] (const auto& caseInfo) {
    return caseInfo.param.name;
});

// Below 8 kHz (a validator runs 1234 Hz) the faster engine runs, quietly.
TEST (TimeStretcherRates, RatesBelowTheFinerEnginePlayThroughTheFasterOne)
{
    constexpr double rate = 1234.0;
    StderrCapture capture;
    TimeStretcher ts;
    ASSERT_TRUE (ts.prepare (rate, 2, 300));
    EXPECT_EQ (ts.getEngineInUse(), Engine::faster);
    ts.setPitchFactor (1.5f);

    const auto input = makeSine (100.0, 4.0, rate);
    Streamer streamer { ts, input };
    const auto out = streamer.render ((int) (3.0 * rate), { 64, 7, 300 });

    EXPECT_EQ (capture.text(), "");
    EXPECT_EQ (streamer.failedPulls, 0);
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 600), out.getNumSamples() - 600, rate), 150.0, 1.5);
}

// ---------------------------------------------------------------------------
// Where stretched onsets come out

struct LeadCase
{
    Engine engine;
    double rate;
    float stretch, pitch;
};

class OnsetLeadTest : public ::testing::TestWithParam<LeadCase>
{};

// The engine puts a stretched onset early, by up to 12 ms at a stretch of 2:
// moved back by the lead the stretcher reports, the clicks of a track land
// on the even time map (input frame x at output frame x times the stretch)
// in the middle. The clicks are spaced so each meets the engine's hop grid
// at another phase; single clicks keep their spread of a few ms around it.
// (Exact ratios where the engine's grid repeats, such as 1/2 at 96 kHz, are
// left out: a steered ratio never sits on them.)
TEST_P (OnsetLeadTest, ClicksLandOnTheTimeMapOnceMovedBackByTheLead)
{
    const auto c = GetParam();
    TimeStretcher ts (c.engine);
    ts.prepare (c.rate, 2, 512);
    ts.setStretchFactor (c.stretch);
    ts.setPitchFactor (c.pitch);

    constexpr double clickBpm = 326.6; // 0.1837 s apart: no whole number of hops
    const auto spacing = 60.0 / clickBpm * c.rate;
    const auto clicks = makeClickTrack (clickBpm, 8.0 / c.stretch, c.rate);
    Streamer streamer { ts, clicks };
    const auto out = streamer.render ((int) (4.0 * c.rate), { 512 });

    const auto lead = ts.getOnsetLeadInputFrames() * c.stretch; // in output frames
    std::vector<double> errorsMs;

    for (const auto onset : findOnsets (out.getReadPointer (0), out.getNumSamples(), 0.25f, (int) (0.4 * spacing * c.stretch)))
    {
        const auto click = std::round (onset / (spacing * c.stretch));
        errorsMs.push_back ((onset - click * spacing * c.stretch + lead) / c.rate * 1000.0);
    }

    ASSERT_GE (errorsMs.size(), 8u);
    std::sort (errorsMs.begin(), errorsMs.end());
    const auto median = errorsMs[errorsMs.size() / 2];
    const auto uncorrected = median - lead / c.rate * 1000.0;

    // The lead is the middle of the spread, which is lopsided at some ratios:
    // the median may lie a little off it.
    EXPECT_LE (std::abs (median), 1.5) << "ms off the map in the middle (" << uncorrected << " without the lead)";
    EXPECT_EQ (streamer.failedPulls, 0);
}

INSTANTIATE_TEST_SUITE_P (Table, OnsetLeadTest,
                          ::testing::Values (LeadCase { Engine::finer, 44100.0, 0.5f, 1.0f },
                                             LeadCase { Engine::finer, 48000.0, 1.333f, 1.0f },
                                             LeadCase { Engine::finer, 48000.0, 2.0f, 1.0f },
                                             LeadCase { Engine::finer, 96000.0, 0.56f, 1.0f },
                                             LeadCase { Engine::finer, 96000.0, 1.333f, 1.0f },
                                             LeadCase { Engine::finer, 96000.0, 2.0f, 1.0f },
                                             LeadCase { Engine::finer, 48000.0, 1.333f, 1.5f },
                                             LeadCase { Engine::faster, 44100.0, 1.333f, 1.0f },
                                             LeadCase { Engine::faster, 48000.0, 2.0f, 1.0f }),
                          [] (const auto& caseInfo) {
    const auto& c = caseInfo.param;
    return engineName (c.engine) + "_" + std::to_string ((int) c.rate) + "_case" + std::to_string (caseInfo.index);
});

// The lead is added to every measure of the beat sync: at unity it is none,
// and at no factor pair may it come near the 20 ms of sound at which the
// sync re-seeks, or it would re-seek on every block.
TEST (OnsetLead, NoneAtUnityAndFarBelowTheResyncEverywhere)
{
    for (const auto engine : { Engine::finer, Engine::faster })
        for (const auto rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
        {
            TimeStretcher ts (engine);
            ts.prepare (rate, 2, 512);
            EXPECT_EQ (ts.getOnsetLeadInputFrames(), 0.0) << rate;
            const auto silence = makeSine (100.0, 0.5, rate, 2, 0.0f);
            Streamer streamer { ts, silence };

            for (const auto stretch : { 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f })
                for (const auto pitch : { 0.125f, 0.5f, 1.0f, 2.0f, 8.0f })
                {
                    ts.setStretchFactor (stretch);
                    ts.setPitchFactor (pitch);
                    streamer.render (1024, { 512 }); // hands the factors over
                    const auto leadSeconds = ts.getOnsetLeadInputFrames() / rate;
                    EXPECT_TRUE (std::isfinite (leadSeconds));
                    EXPECT_LE (std::abs (leadSeconds), 0.01) << stretch << " x " << pitch << " at " << rate;
                }
        }
}
} // namespace
