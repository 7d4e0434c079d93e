/*
 * Tests SamplePlayer at 48 kHz on short constant or ramp sounds. The tests cover gain fades on
 * start, stop and loop bounds, and how seeks and loop ranges are clamped, wrapped or refused. They
 * also cover reverse playback, mono sounds reaching both output channels, and rendering that
 * allocates nothing. Output is rendered block by block into one stereo buffer. A constant sound
 * shows the gain directly. On a ramp each value gives the source position it came from.
 */
#include "engine/SamplePlayer.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plom::engine;

using namespace plom::test;

namespace
{
// Sounds and players share this rate, so 0.5 s is 24000 samples and 20 ms is 960.
constexpr double rate = 48000.0;

// Every sample has the same value, so the output divided by value is the player's gain at that
// moment.
juce::AudioBuffer<float> constantSound (double seconds, int channels = 1, float value = 1.0f)
{
    juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, b.getNumSamples());
    return b;
}

// The block is reused, so each one is copied out after rendering. Output sample b * blockSize + i
// is sample i of block b.
juce::AudioBuffer<float> renderBlocks (SamplePlayer& player, int numBlocks, int blockSize = 512)
{
    juce::AudioBuffer<float> out (2, numBlocks * blockSize), block (2, blockSize);

    for (int b = 0; b < numBlocks; ++b)
    {
        player.renderNextBlock (block);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }

    return out;
}

TEST (SamplePlayerGain, StartAtZeroIsInstantElsewhereRampsOverTwentyMs)
{
    SamplePlayer atStart (constantSound (1.0), rate);
    atStart.start();
    auto out = renderBlocks (atStart, 1);
    // Starting at position 0 skips the fade-in, so the first sample is already at full level.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 1.0f);

    // Once faded out, a start away from 0 ramps back up over 960 samples.
    SamplePlayer later (constantSound (1.0), rate);
    later.stop();
    // Four blocks (2048 samples) cover any 960-sample fade before the seek.
    renderBlocks (later, 4);
    later.setPositionSeconds (0.5);
    later.start();
    out = renderBlocks (later, 4);
    EXPECT_NEAR (out.getSample (0, 0), 0.0f, 1e-3f);
    // A linear 960-sample ramp gives 256 / 960, about 0.27, at sample 256, inside these bounds.
    EXPECT_GT (out.getSample (0, 256), 0.2f);
    EXPECT_LT (out.getSample (0, 256), 0.35f);
    // Sample 1024 lies past the 960-sample ramp.
    EXPECT_FLOAT_EQ (out.getSample (0, 1024), 1.0f);
}

TEST (SamplePlayerGain, StopFadesOutWithinTwentyMsThenClearsTheBlock)
{
    SamplePlayer player (constantSound (2.0), rate);
    player.start();
    renderBlocks (player, 2);
    player.stop();

    // The ramp advances per block: it ends in the block where 960 steps run out.
    auto out = renderBlocks (player, 4);
    EXPECT_GT (out.getSample (0, 0), 0.99f);
    for (int i = 1; i < 1024; ++i)
        ASSERT_LE (out.getSample (0, i), out.getSample (0, i - 1)) << i;
    // The ramp is nearly over by sample 960. The whole block that ends at 1023 still finishes it,
    // and silence starts at 1024.
    EXPECT_LT (out.getSample (0, 960), 0.1f);
    for (int i = 1024; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;

    // A silent player writes silence over whatever the block held.
    juce::AudioBuffer<float> stale (2, 512);
    juce::FloatVectorOperations::fill (stale.getWritePointer (0), 0.7f, 512);
    juce::FloatVectorOperations::fill (stale.getWritePointer (1), 0.7f, 512);
    player.renderNextBlock (stale);
    EXPECT_EQ (stale.getMagnitude (0, 512), 0.0f);
}

TEST (SamplePlayerPosition, SeekingAndLoopRangesFollowTheirRules)
{
    SamplePlayer player (constantSound (6.0), rate);

    player.setLoopRange (2.0, 1.0);
    // Reversed bounds are swapped.
    EXPECT_EQ (player.getLoopRange(), std::make_pair (1.0, 2.0));
    player.setLoopRange (1.5, 1.5);
    // An empty range is refused and the previous range stays.
    EXPECT_EQ (player.getLoopRange(), std::make_pair (1.0, 2.0));

    player.setLoopRange (1.0, 3.0);
    player.seekInLoop (5.5);
    // The expected values fit 5.5 mod the 2 s loop length, which is 1.5. Forward this is counted
    // from the loop start (2.5); in reverse, back from the loop end (1.5).
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 2.5);
    player.setReverse (true);
    player.seekInLoop (5.5);
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 1.5);

    // A negative position clamps to 0.
    player.setPositionSeconds (-3.0);
    EXPECT_EQ (player.getPositionSamples(), 0);
    player.setPositionSeconds (7.0);
    // Past the 6 s sound, 7.0 wraps round to 1.0, which is also 1/6 of the length.
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 1.0);
    EXPECT_NEAR (player.getPositionNormalised(), 1.0 / 6.0, 1e-9);
}

// Every mode the player renders in, a few blocks each: whatever the position
// or loop, what comes out is the sound's own samples (a ramp from 0 below 1)
// under fades, never memory from before or after it.
void expectEveryModeReadsInsideTheSound (SamplePlayer& player, const std::string& label)
{
    // Mode 0 plays forward, mode 1 loops and mode 2 plays in reverse. Each mode continues from the
    // position the one before left.
    for (int mode = 0; mode < 3; ++mode)
    {
        player.setLooping (mode == 1);
        player.setReverse (mode == 2);
        player.start();

        const auto out = renderBlocks (player, 8, 500);
        ASSERT_TRUE (allFinite (out)) << label << " mode " << mode;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto range = out.findMinMax (ch, 0, out.getNumSamples());
            // Ramp values lie in [0, 1) and fades only scale them down. A value outside that range
            // means memory outside the sound was read.
            ASSERT_GE (range.getStart(), 0.0f) << label << " mode " << mode;
            ASSERT_LT (range.getEnd(), 1.0f) << label << " mode " << mode;
        }

        ASSERT_GE (player.getPositionSamples(), 0) << label << " mode " << mode;
        // The position must stay within the 6 s of samples.
        ASSERT_LE (player.getPositionSamples(), 6 * (juce::int64) rate) << label << " mode " << mode;
    }
}

TEST (SamplePlayerPosition, FarPositionsWrapRoundTheSoundAndNonFiniteOnesAreRefused)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto huge = std::numeric_limits<double>::max();

    struct Case
    {
        double seconds;
        double expected; // seconds; NaN: the player stays at 1.5 s
    };

    // A negative expected value means only the range and read checks apply. For example, 9.22e18 /
    // rate is just over what a 64-bit sample count can hold.
    const Case cases[] = {
        { 1e15, 4.0 }, // 1e15 = 6 x 166666666666666 + 4
        { 7.0, 1.0 },
        { 6.0, 0.0 },
        { 9.2233720368547758e18 / rate, -1.0 }, // just past 64-bit samples
        { 1e300, -1.0 },                        // seconds x rate is still finite
        { huge, -1.0 },                         // seconds x rate is not
        { -3.0, 0.0 },
        { -1e300, 0.0 },
        { -huge, 0.0 },
        { -0.0, 0.0 },
        { inf, std::nan ("") },
        { -inf, std::nan ("") },
        { std::nan (""), std::nan ("") },
    };

    for (const auto& c : cases)
    {
        // A fresh 6 s ramp of 288000 samples for each case.
        SamplePlayer player (makeRamp (6 * (int) rate), rate);
        // A known position first, so a refused input shows as the position left at 1.5.
        player.setPositionSeconds (1.5);
        player.setPositionSeconds (c.seconds);
        const auto label = "position " + std::to_string (c.seconds);

        ASSERT_GE (player.getPositionSamples(), 0) << label;
        ASSERT_LT (player.getPositionSamples(), 6 * (juce::int64) rate) << label;

        // Non-finite input must leave the position unchanged.
        if (std::isnan (c.expected))
        {
            EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 1.5) << label;
        }
        else if (c.expected >= 0.0)
        {
            EXPECT_DOUBLE_EQ (player.getPositionSeconds(), c.expected) << label;
        }

        // After any accepted or refused seek, playback in every mode must stay inside the sound.
        expectEveryModeReadsInsideTheSound (player, label);
    }
}

TEST (SamplePlayerPosition, LoopSeeksFarOrNonFiniteStayInsideTheSound)
{
    // Huge and non-finite loop seeks, each tried forward and reversed.
    for (const auto seconds : { 1e15, -1e15, 1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::infinity(), std::nan ("") })
    {
        for (const bool reversed : { false, true })
        {
            SamplePlayer player (makeRamp (6 * (int) rate), rate);
            player.setLoopRange (1.0, 3.0);
            player.setReverse (reversed);
            player.seekInLoop (seconds);

            ASSERT_GE (player.getPositionSamples(), 0) << seconds;
            ASSERT_LT (player.getPositionSamples(), 6 * (juce::int64) rate) << seconds;
            expectEveryModeReadsInsideTheSound (player, "loop seek " + std::to_string (seconds));
        }
    }
}

TEST (SamplePlayerLoop, LoopRangesAreKeptWithinTheSoundOrRefused)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::nan ("");

    struct Case
    {
        double start, end;
        std::pair<double, double> expected; // (1, 2): refused, the range before stays
    };

    const Case cases[] = {
        { -1.89e9, 3.0, { 0.0, 3.0 } }, // a time text that once wrapped round
        { 0.5, 1e15, { 0.5, 6.0 } },
        { 1e15, 0.5, { 0.5, 6.0 } }, // swapped, then kept within
        { -1e300, 1e300, { 0.0, 6.0 } },
        { -5.0, -1.0, { 1.0, 2.0 } }, // both before the sound: empty
        { 7.0, 1e15, { 1.0, 2.0 } },  // both after it: empty
        { nan, 3.0, { 1.0, 2.0 } },
        { 0.0, nan, { 1.0, 2.0 } },
        { -inf, 3.0, { 1.0, 2.0 } },
        { 0.0, inf, { 1.0, 2.0 } },
        { 2.5, 4.0, { 2.5, 4.0 } },
    };

    for (const auto& c : cases)
    {
        SamplePlayer player (makeRamp (6 * (int) rate), rate);
        // A known range first, so a refused one shows as (1, 2) left in place.
        player.setLoopRange (1.0, 2.0);
        player.setLoopRange (c.start, c.end);
        const auto label = "loop " + std::to_string (c.start) + " .. " + std::to_string (c.end);
        EXPECT_EQ (player.getLoopRange(), c.expected) << label;

        // From the edges a page start can pick, in every mode.
        for (const auto from : { 0.0, 5.9, c.expected.first, c.expected.second - 0.1 })
        {
            // The position is set before each run of modes, so every edge is tested in forward,
            // looping and reverse playback.
            player.setPositionSeconds (from);
            expectEveryModeReadsInsideTheSound (player, label);
        }
    }
}

TEST (SamplePlayerLoop, BothBoundsAreFadedOnEveryPass)
{
    SamplePlayer player (constantSound (2.0), rate);
    player.setLooping (true);
    player.setLoopRange (0.0, 0.5); // 24000 samples; starts at the loop start
    player.start();

    // 200 blocks of 512 are 102400 samples. That is just over four passes of 23999.
    auto out = renderBlocks (player, 200); // a little over four passes
    const auto* d = out.getReadPointer (0);

    for (int pass = 0; pass < 4; ++pass)
    {
        const auto passStart = pass * 23999; // the loop's last sample is not played
        // Both ends of each pass are faded to near silence.
        EXPECT_LT (d[passStart], 0.01f) << "start of pass " << pass;
        EXPECT_LT (d[passStart + 23998], 0.01f) << "end of pass " << pass;
        // Half gain 240 samples in fits a 480-sample (10 ms) fade-in.
        EXPECT_NEAR (d[passStart + 240], 0.5f, 0.01f) << "half-way into the fade-in";
        // Mid-loop the gain is back to 1.
        EXPECT_FLOAT_EQ (d[passStart + 12000], 1.0f) << "middle of pass " << pass;
    }
}

TEST (SamplePlayerLoop, LoopShorterThanABlockFillsTheWholeBlock)
{
    SamplePlayer player (makeRamp (48000), rate);
    player.setLooping (true);
    // The ramp's value at a sample is its position over 48000. So the loop end at 24100 samples
    // sets the highest value the output may hold.
    player.setLoopRange (0.5, 0.5 + 100.0 / rate); // 100 samples
    player.setPositionSeconds (0.5);
    player.start();

    auto out = renderBlocks (player, 3);
    const auto hi = 24100.0f / 48000.0f;

    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_LE (out.getSample (0, i), hi) << "read past the loop end at " << i;

    // The fades (10 ms) are longer than the loop, so it plays quietly, but it
    // plays on to the end of every block.
    for (int start = 0; start < out.getNumSamples(); start += 64)
        EXPECT_GT (out.getMagnitude (0, start, 64), 0.0f) << "silent from " << start;
}

TEST (SamplePlayerReverse, OutputIsFallingAndContiguousAcrossChunksAndBlocks)
{
    const int length = 48000;
    SamplePlayer player (makeRamp (length), rate);
    player.setReverse (true);
    player.setPositionSeconds (0.9);
    player.start();

    // 100 blocks of 500 are 50000 samples. Starting at 0.9 s (43200 samples), this runs through
    // the wrap.
    auto out = renderBlocks (player, 100, 500); // 50000 samples, through the wrap

    // Source position of output sample i: down from 43199 to 0, then wrapped
    // to just below the loop end (47999, the last loop sample) and down again.
    auto sourceOf = [] (int i) {
        return i < 43200 ? 43199 - i : 47998 - (i - 43200);
    };
    // 481 samples at either bound are skipped, which covers a 480-sample (10 ms) fade.
    const int fade = 481;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const auto p = sourceOf (i);
        if (p < fade || p > 47999 - fade)
            continue; // faded near the loop bounds

        // The source value p / length must come back exactly, with unit gain. Otherwise a sample
        // was repeated or skipped at a chunk or block edge.
        ASSERT_FLOAT_EQ (out.getSample (0, i), (float) p / length) << "at output sample " << i;
    }

    EXPECT_EQ (out.getSample (1, 100), out.getSample (0, 100)); // mono plays on both channels
}

TEST (SamplePlayerChannels, MonoSoundPlaysOnBothChannels)
{
    // A one-channel 0.5 s sine.
    SamplePlayer player (makeSine (440.0, 0.5, rate, 1), rate);
    player.start();
    player.setLooping (true);

    // 60 blocks (30720 samples) run past the 24000-sample sound. A non-silent block after that
    // shows looping carried on.
    for (int b = 0; b < 60; ++b)
    {
        juce::AudioBuffer<float> block (2, 512);
        player.renderNextBlock (block);
        ASSERT_GT (block.getMagnitude (0, 0, 512), 0.0f);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (0, i), block.getSample (1, i)) << "block " << b << " sample " << i;
    }
}

TEST (SamplePlayerRealtime, RenderingAllocatesNothing)
{
    SamplePlayer player (makeSine (440.0, 1.0, rate, 2), rate);
    juce::AudioBuffer<float> block (2, 512);
    player.start();

    // Allocations are counted from here. The setters called below are inside this scope, so they
    // must not allocate either.
    ScopedAllocationCounter counter;

    for (int mode = 0; mode < 3; ++mode)
    {
        player.setLooping (mode == 1);
        player.setReverse (mode == 2);
        // The range is set again on every mode change, and this too must not allocate.
        player.setLoopRange (0.2, 0.4);

        for (int b = 0; b < 200; ++b)
            player.renderNextBlock (block);
    }

    EXPECT_EQ (counter.getCount(), 0);
}
} // namespace
