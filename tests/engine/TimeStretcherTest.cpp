/*
 * Checks `TimeStretcher` offline and as the audio callback streams it. Offline renders must have
 * the exact stretched length and must shift pitch and scale click spacing by the factors. Factors
 * are checked as well: non-positive or non-finite ones are never handed to the engine, and the
 * rest are held between `lowestFactor` and `highestFactor`, with a floor on stretch times pitch.
 * `stream` drives the streaming tests: it pushes input while the input fill is below what the
 * engine needs, otherwise runs `process` without input, and pulls one block once enough output is
 * there. Further tests cover start alignment, seamless blocks, reset, allocation-free blocks, a
 * busy lock and an unprepared stretcher.
 */
#include "engine/TimeStretcher.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace plom::engine;

using namespace plom::test;

namespace
{
constexpr double rate = 48000.0;

/** Streams input through the stretcher in host-sized blocks the way the audio
    callback does: push player blocks until a block can be pulled, then pull. */
juce::AudioBuffer<float> stream (TimeStretcher& ts, const juce::AudioBuffer<float>& input, int blockSize, int outputLength)
{
    juce::AudioBuffer<float> out (2, outputLength);
    out.clear();
    juce::AudioBuffer<float> block (2, blockSize);
    const juce::AudioBuffer<float> none;
    int readPos = 0;

    // Only whole blocks are rendered, and any trailing remainder of `outputLength` stays silent
    // from the clear above.
    for (int start = 0; start + blockSize <= outputLength; start += blockSize)
    {
        // The cap of 64 passes ends the loop if the engine never fills a block; the pull below
        // then fails and is reported.
        for (int pass = 0; pass < 64 && ts.getOutputFill() < blockSize; ++pass)
        {
            // New input goes in only while the engine lacks it; otherwise `process` with an empty
            // buffer lets it work through what it already holds.
            if (ts.getInputFill() < ts.getInputFramesNeeded())
            {
                block.clear();
                // Worked example: with 1000 input frames, `readPos` 512 and blocks of 512, this
                // copies 488 frames. Once `readPos` passes the end it copies none, and the cleared
                // block goes in as silence.
                const auto n = juce::jmax (0, juce::jmin (blockSize, input.getNumSamples() - readPos));
                for (int ch = 0; ch < 2; ++ch)
                    if (n > 0)
                        block.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), readPos, n);
                // The position moves by a full block even when fewer frames were copied, so later
                // blocks stay silent.
                readPos += blockSize;
                ts.process (block);
            }
            else
            {
                ts.process (none);
            }
        }

        // The view points into `out` at `start`, so the pull writes straight into the result.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, blockSize);
        EXPECT_TRUE (ts.pull (view, 0, blockSize)) << "block at " << start;
    }

    return out;
}

struct OfflineLength
{
    int input;
    float stretch;
    int expected;
};

class OfflineLengthTest : public ::testing::TestWithParam<OfflineLength>
{};

TEST_P (OfflineLengthTest, RendersExactlyTheStretchedLength)
{
    const auto c = GetParam();
    TimeStretcher ts;
    ts.prepare (44100.0, 2, 512);
    ts.setStretchFactor (c.stretch);

    auto input = makeSine (440.0, c.input / 44100.0, 44100.0);
    // The wrong starting size shows that `processOffline` sets the length and channel count
    // itself.
    juce::AudioBuffer<float> output (2, 7); // any size: it is replaced
    output.applyGain (0.0f);

    ASSERT_TRUE (ts.processOffline (input, output));
    EXPECT_EQ (output.getNumSamples(), c.expected);
    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_TRUE (allFinite (output));
}

INSTANTIATE_TEST_SUITE_P (Lengths, OfflineLengthTest,
                          ::testing::Values (OfflineLength { 44100, 2.0f, 88200 },
                                             OfflineLength { 1001, 0.75f, 751 },
                                             OfflineLength { 10, 1.0f, 10 },
                                             OfflineLength { 0, 1.5f, 0 },
                                             OfflineLength { 1001, 1e20f, 8008 }, // held at the highest factor
                                             OfflineLength { 1000, 1e-9f, 125 }), // held at the lowest
                          [] (const auto& caseInfo) {
    return "in" + std::to_string (caseInfo.param.input) + "_out" + std::to_string (caseInfo.param.expected);
});

TEST (TimeStretcherOffline, ShiftsPitchBySevenSemitones)
{
    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    ts.setPitchFactor (std::pow (2.0f, 7.0f / 12.0f));

    auto input = makeSine (440.0, 1.0, rate);
    juce::AudioBuffer<float> output;
    ASSERT_TRUE (ts.processOffline (input, output));

    // The measurement runs from 0.2 s for 0.6 s; 659.26 Hz is 440 × 2^(7/12).
    const auto measured = measureFrequency (output.getReadPointer (0, 9600), 28800, rate);
    EXPECT_NEAR (measured, 659.26, 659.26 * 0.01);
}

TEST (TimeStretcherOffline, ScalesClickSpacingByTheFactor)
{
    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    ts.setStretchFactor (2.0f);

    auto input = makeClickTrack (120.0, 3.0, rate); // a click every 0.5 s
    juce::AudioBuffer<float> output;
    ASSERT_TRUE (ts.processOffline (input, output));

    const auto onsets = findOnsets (output.getReadPointer (0), output.getNumSamples(), 0.3f, (int) (0.2 * rate));
    ASSERT_GE (onsets.size(), 5u);
    // Clicks 0.5 s apart going in must come out 1.0 s apart at a stretch of 2.
    EXPECT_EQ (onsets.front(), 0); // no start delay offline

    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR ((onsets[i] - onsets[i - 1]) / rate, 1.0, 0.005) << "click " << i;
}

// One valid block hands over a stretch of 1.5. After that, each bad value reads back as 0 from the
// getters, while the engine keeps 1.5 and a pitch of 1.0.
TEST (TimeStretcherFactors, NonPositiveFactorsAreNeverHandedOver)
{
    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    const auto block = makeSine (440.0, 512 / rate, rate);

    ts.setStretchFactor (1.5f);
    ts.process (block);
    EXPECT_DOUBLE_EQ (ts.getEngineStretch(), 1.5);

    for (const auto bad : { -1.0f, 0.0f, std::numeric_limits<float>::infinity(), std::nanf ("") })
    {
        ts.setStretchFactor (bad);
        ts.setPitchFactor (bad);
        EXPECT_EQ (ts.getStretchFactor(), 0.0f);
        EXPECT_EQ (ts.getPitchFactor(), 0.0f);
        ts.process (block);
        EXPECT_DOUBLE_EQ (ts.getEngineStretch(), 1.5) << bad;
        EXPECT_DOUBLE_EQ (ts.getEnginePitch(), 1.0) << bad;
    }
}

// Stretch times pitch here is 0.25 × 0.2 = 0.05. The engine gets a pitch of 0.25 instead, lifting
// the product to 0.0625, and the stretch is left as set.
TEST (TimeStretcherFactors, CombinedFactorIsFlooredThroughThePitch)
{
    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    ts.setStretchFactor (0.25f);
    ts.setPitchFactor (0.2f);
    ts.process (makeSine (440.0, 512 / rate, rate));

    EXPECT_DOUBLE_EQ (ts.getEngineStretch(), 0.25);
    EXPECT_NEAR (ts.getEnginePitch(), 0.25, 1e-6);
    EXPECT_FLOAT_EQ (ts.getPitchFactor(), 0.2f); // the stored factor is unchanged
}

TEST (TimeStretcherFactors, FactorsAreHeldWithinTheRangeTheEngineIsWarmedUpFor)
{
    constexpr auto lo = TimeStretcher::lowestFactor;
    constexpr auto hi = TimeStretcher::highestFactor;
    constexpr auto biggest = std::numeric_limits<float>::max();
    constexpr auto tiniest = std::numeric_limits<float>::denorm_min();

    struct Case
    {
        float stretch, pitch;
        double engineStretch, enginePitch;
    };

    // Each case gives the factors set and the values the engine must end up with. In the tiniest
    // pair the stretch is held at `lowestFactor`, but the pitch goes to 0.5 instead, through the
    // combined floor.
    const Case cases[] = {
        { 1e-6f / 120.0f, 1.0f, lo, 1.0 }, // a 1e-6 bpm sound in a 120 bpm host
        { 1e20f / 120.0f, 1.0f, hi, 1.0 },
        { biggest, biggest, hi, hi },
        { tiniest, tiniest, lo, 0.5 }, // the combined floor raises the pitch
        { 1.0f, 1e-9f, 1.0, lo },
        { 1.0f, 1e9f, 1.0, hi },
        { hi, lo, hi, lo }, // the edges themselves pass
        { 0.7f, 1.3f, (double) 0.7f, (double) 1.3f },
    };

    for (const auto& c : cases)
    {
        TimeStretcher ts;
        ts.prepare (rate, 2, 512);
        ts.setStretchFactor (c.stretch);
        ts.setPitchFactor (c.pitch);

        // The output is 47 blocks of 512; its second half (12032 frames) must still carry sound
        // once the engine has settled.
        const auto out = stream (ts, makeSine (440.0, 6.0, rate), 512, 24064); // 6 s: enough at 8x faster
        EXPECT_DOUBLE_EQ (ts.getEngineStretch(), c.engineStretch) << c.stretch << " x " << c.pitch;
        EXPECT_NEAR (ts.getEnginePitch(), c.enginePitch, 1e-9) << c.stretch << " x " << c.pitch;
        EXPECT_TRUE (allFinite (out)) << c.stretch << " x " << c.pitch;
        EXPECT_GT (rms (out.getReadPointer (0, 12032), 12032), 0.01f) << c.stretch << " x " << c.pitch;
    }
}

class StreamingTest : public ::testing::TestWithParam<TimeStretcher::RealtimeEngine>
{};

TEST_P (StreamingTest, OutputFrameZeroLinesUpWithInputFrameZero)
{
    TimeStretcher ts (GetParam());
    ts.prepare (rate, 2, 512);

    // Clicks every 0.5 s starting at 0: after the start delay is dropped, the
    // first comes out at frame 0 and the rest on their own times.
    auto input = makeClickTrack (120.0, 2.0, rate);
    // 1.9 s rounded down to whole blocks: 91200 / 512 = 178.1, so 178 × 512 = 91136 frames.
    auto out = stream (ts, input, 512, (int) (1.9 * rate) / 512 * 512);
    const auto onsets = findOnsets (out.getReadPointer (0), out.getNumSamples(), 0.3f, (int) (0.2 * rate));

    ASSERT_GE (onsets.size(), 3u);
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR (onsets[i] / rate, 0.5 * (double) i, 0.005) << "click " << i;
}

TEST_P (StreamingTest, StretchedStreamIsContinuousAcrossBlocks)
{
    TimeStretcher ts (GetParam());
    ts.prepare (rate, 2, 512);
    ts.setStretchFactor (1.333f);

    auto input = makeSine (440.0, 3.0, rate);
    auto out = stream (ts, input, 512, 512 * 150);

    // A 440 Hz sine at 0.5 moves at most 0.029 per sample; a seam between
    // blocks (repeated or skipped audio) jumps far more.
    const auto* data = out.getReadPointer (0);
    float worstStep = 0.0f;
    // The first 0.1 s is skipped, so start-up does not count.
    for (int i = 4800; i < out.getNumSamples(); ++i)
        worstStep = juce::jmax (worstStep, std::abs (data[i] - data[i - 1]));

    EXPECT_LT (worstStep, 0.06f);
    // A sine of amplitude 0.5 has an RMS of about 0.354. A stretch alone must leave the 440 Hz
    // pitch within 1 %.
    EXPECT_NEAR (rms (data + 4800, out.getNumSamples() - 4800), 0.5f / std::sqrt (2.0f), 0.06f);
    EXPECT_NEAR (measureFrequency (data + 4800, out.getNumSamples() - 4800, rate), 440.0, 4.4);
}

TEST_P (StreamingTest, ResetEmptiesBothRings)
{
    TimeStretcher ts (GetParam());
    ts.prepare (rate, 2, 512);
    stream (ts, makeSine (440.0, 1.0, rate), 512, 512 * 10);

    ts.process (makeSine (440.0, 512 / rate, rate));
    // Something must be buffered, or emptying the rings could not be observed.
    ASSERT_GT (ts.getInputFill() + ts.getOutputFill(), 0);

    ts.reset();
    EXPECT_EQ (ts.getInputFill(), 0);
    EXPECT_EQ (ts.getOutputFill(), 0);

    juce::AudioBuffer<float> out (2, 512);
    // With both rings empty there is nothing to pull.
    EXPECT_FALSE (ts.pull (out, 0, 512));
}

// The real-time engine (R3) sizes everything up front; R2 reallocates its
// buffers on some factor changes, one reason it is not the real-time engine.
TEST (TimeStretcherRealtime, ProcessAndPullAllocateNothingWhileFactorsChange)
{
    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    ts.setStretchFactor (1.333f);
    ts.setPitchFactor (1.5f);
    auto input = makeSine (440.0, 2.0, rate);
    juce::AudioBuffer<float> block (2, 512), out (2, 512);
    const juce::AudioBuffer<float> none;
    int pos = 0;

    // The counter is armed after `prepare` and setup, so it counts only the per-block work,
    // including the reset at block 50.
    ScopedAllocationCounter counter;

    for (int b = 0; b < 100; ++b)
    {
        if (b == 50)
            ts.reset(); // a resync in the middle

        // Factor changes within the musical range, every block.
        ts.setStretchFactor (b % 3 == 0 ? 0.5f : (b % 3 == 1 ? 1.333f : 3.0f));
        // The stretch cycles through three values and the pitch through two, so the pair changes
        // on every block and repeats every six blocks.
        ts.setPitchFactor (b % 2 == 0 ? 0.5f : 2.0f);

        for (int pass = 0; pass < 64 && ts.getOutputFill() < 512; ++pass)
        {
            if (ts.getInputFill() < ts.getInputFramesNeeded())
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input, ch, pos % (input.getNumSamples() - 512), 512);
                pos += 512;
                ts.process (block);
            }
            else
            {
                ts.process (none);
            }
        }

        // The pull's result is not checked; only allocations matter here.
        ts.pull (out, 0, 512);
    }

    EXPECT_EQ (counter.getCount(), 0);
}

// The tempo ratio of a sound claiming 1e-6 bpm once reached the engine and
// killed the process (a division by zero inside it); at 1e20 bpm the engine
// crawled. Held at the edges, both engines stream sound in real time.
TEST_P (StreamingTest, ExtremeFactorsStreamSoundAtTheEdgesOfTheRange)
{
    // One stretch below the range, one above it, and the largest float.
    for (const auto stretch : { 1e-6f / 120.0f, 1e20f / 120.0f, std::numeric_limits<float>::max() })
    {
        TimeStretcher ts (GetParam());
        ts.prepare (rate, 2, 512);
        ts.setStretchFactor (stretch);

        // 48128 frames are 94 blocks of 512.
        const auto out = stream (ts, makeSine (440.0, 10.0, rate), 512, 48128); // 10 s: enough at 8x faster
        EXPECT_TRUE (allFinite (out)) << stretch;
        // The second half, after 24064 frames, must carry sound at the pitch that went in.
        EXPECT_GT (rms (out.getReadPointer (0, 24064), 24064), 0.05f) << stretch;
        EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 24064), 24064, rate), 440.0, 440.0 * 0.05) << stretch; // R2 wavers at 8x
    }
}

INSTANTIATE_TEST_SUITE_P (Engines, StreamingTest,
                          ::testing::Values (TimeStretcher::RealtimeEngine::finer, TimeStretcher::RealtimeEngine::faster),
                          [] (const auto& caseInfo) {
    return caseInfo.param == TimeStretcher::RealtimeEngine::finer ? "R3" : "R2";
});

TEST (TimeStretcherLock, BusyLockLeavesTheRingsUnchanged)
{
    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    auto input = makeSine (440.0, 1.0, rate);
    stream (ts, input, 512, 512 * 8);
    ts.process (makeSine (440.0, 512 / rate, rate));

    const auto inBefore = ts.getInputFill();
    const auto outBefore = ts.getOutputFill();
    ASSERT_GE (outBefore, 1);

    // `held` tells the test that the lock is taken; `release` lets the holder thread end.
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (ts.getLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });

    // Waiting here ensures that `process` and `pull` below meet a busy lock.
    while (! held)
        std::this_thread::yield();

    ts.process (makeSine (440.0, 512 / rate, rate));
    juce::AudioBuffer<float> out (2, 1);
    const bool pulled = ts.pull (out, 0, 1);

    release = true;
    holder.join();

    // The holder only lets go after `pull` returns, so the test finishes only if neither call
    // waits for the lock. Both must then leave the rings as they were.
    EXPECT_FALSE (pulled);
    EXPECT_EQ (ts.getInputFill(), inBefore);
    EXPECT_EQ (ts.getOutputFill(), outBefore);
}

// Without `prepare`, the block goes nowhere, `isReady` stays false and no block can be pulled.
TEST (TimeStretcherLock, WithoutPrepareNothingIsProduced)
{
    TimeStretcher ts;
    ts.process (makeSine (440.0, 512 / rate, rate));
    juce::AudioBuffer<float> out (2, 512);
    EXPECT_FALSE (ts.isReady());
    EXPECT_FALSE (ts.pull (out, 0, 512));
}
} // namespace
