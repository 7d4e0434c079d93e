#include "engine/TimeStretcher.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plom::engine;

using namespace plom::test;

namespace
{
struct PositionCase
{
    TimeStretcher::RealtimeEngine engine;
    double rate;
    int blockSize;
    float stretch;
};

class StretcherOutputPositionTest : public ::testing::TestWithParam<PositionCase>
{};

// Frames pushed since the reset minus the frames ahead of the output is the
// input frame the next output frame plays. Unstretched, the engine plays
// input frame n at output frame n, so that position keeps its distance from
// the frames pulled at every block boundary, whatever the engine holds at
// that moment (its first distance is the zero the audio callback measures
// from).
TEST_P (StretcherOutputPositionTest, PushedMinusAheadMovesWithTheOutput)
{
    const auto c = GetParam();
    TimeStretcher ts (c.engine);
    ts.prepare (c.rate, 2, c.blockSize);
    ts.setStretchFactor (c.stretch);

    const auto input = makeSine (330.0, 1.0, c.rate);
    juce::AudioBuffer<float> block (2, c.blockSize), out (2, c.blockSize);
    const juce::AudioBuffer<float> none;
    juce::int64 pushed = 0, pulled = 0;
    double first = 0.0, worst = 0.0;

    EXPECT_EQ (ts.getInputFramesAheadOfOutput(), 0.0);

    for (int b = 0; b < (int) (4.0 * c.rate) / c.blockSize; ++b)
    {
        for (int pass = 0; pass < 1024 && ts.getOutputFill() < c.blockSize; ++pass)
        {
            if (ts.getInputFill() < ts.getInputFramesNeeded())
            {
                const auto from = (int) (pushed % (input.getNumSamples() - c.blockSize));
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input, ch, from, c.blockSize);
                ts.process (block);
                pushed += c.blockSize;
            }
            else
            {
                ts.process (none);
            }
        }

        ASSERT_TRUE (ts.pull (out, 0, c.blockSize));
        pulled += c.blockSize;

        const auto playing = (double) pushed - ts.getInputFramesAheadOfOutput();
        const auto off = playing - (double) pulled;
        if (b == 0)
            first = off;
        worst = std::max (worst, std::abs (off - first));
    }

    // Within a few frames: far below the 1 ms (48 frames at 48 kHz) the sync aims for.
    EXPECT_LE (worst, 2.0) << "frames off at worst";
}

INSTANTIATE_TEST_SUITE_P (Stretches, StretcherOutputPositionTest,
                          ::testing::Values (PositionCase { TimeStretcher::RealtimeEngine::finer, 48000.0, 512, 1.0f },
                                             PositionCase { TimeStretcher::RealtimeEngine::finer, 48000.0, 64, 1.0f },
                                             PositionCase { TimeStretcher::RealtimeEngine::finer, 44100.0, 256, 1.0f },
                                             PositionCase { TimeStretcher::RealtimeEngine::finer, 48000.0, 1024, 1.0f },
                                             PositionCase { TimeStretcher::RealtimeEngine::finer, 96000.0, 64, 1.0f },
                                             PositionCase { TimeStretcher::RealtimeEngine::finer, 96000.0, 1024, 1.0f }),
                          [] (const auto& caseInfo) {
    return "case" + std::to_string (caseInfo.index);
});
} // namespace
