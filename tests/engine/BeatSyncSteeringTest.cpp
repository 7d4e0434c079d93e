#include "engine/BeatSyncSteering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plom::engine;

namespace
{
using Steering = BeatSyncSteering;

constexpr double fastest = 1.0 / (1.0 + Steering::maxCorrection);
constexpr double slowest = 1.0 / (1.0 - Steering::maxCorrection);

TEST (BeatSyncSteering, OutputAheadSlowsDownAndBehindSpeedsUpWithinTheBound)
{
    struct Case
    {
        double aheadSeconds, stretch, factor;
    };

    const Case cases[] = {
        { 0.0, 1.0, 1.0 },
        { 0.0, 2.0, 1.0 },
        { 0.001, 1.0, 1.0 / (1.0 - 0.004) }, // 1 ms over the 0.25 s horizon
        { -0.001, 1.0, 1.0 / (1.0 + 0.004) },
        { 0.001, 2.0, 1.0 / (1.0 - 0.008) }, // slower output: more host time per sound second
        { 0.001, 0.5, 1.0 / (1.0 - 0.002) },
        { 0.015, 1.0, slowest }, // held at the bound
        { -0.015, 1.0, fastest },
        { 10.0, 1.0, slowest },
        { -1e300, 0.5, fastest },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Steering::factorFor (c.aheadSeconds, c.stretch), c.factor, 1e-12) << c.aheadSeconds << " s at " << c.stretch;
}

TEST (BeatSyncSteering, UnusableNumbersLeaveTheStretchAlone)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan ("");

    for (const auto& [ahead, stretch] : { std::pair { nan, 1.0 }, std::pair { inf, 1.0 }, std::pair { -inf, 1.0 },
                                          std::pair { 0.001, 0.0 }, std::pair { 0.001, -2.0 }, std::pair { 0.001, nan },
                                          std::pair { 0.001, inf } })
    {
        const auto factor = Steering::factorFor (ahead, stretch);
        EXPECT_EQ (factor, 1.0) << ahead << " s at " << stretch;
    }
}

TEST (BeatSyncSteering, OnlyErrorsBeyondSteadyDriftOrNotANumberResync)
{
    EXPECT_FALSE (Steering::needsResync (0.0));
    EXPECT_FALSE (Steering::needsResync (0.009)); // the worst the old re-seek rule let through
    EXPECT_FALSE (Steering::needsResync (-Steering::resyncSeconds));
    EXPECT_TRUE (Steering::needsResync (Steering::resyncSeconds * 1.01));
    EXPECT_TRUE (Steering::needsResync (-1.0));
    EXPECT_TRUE (Steering::needsResync (std::nan ("")));
    EXPECT_TRUE (Steering::needsResync (std::numeric_limits<double>::infinity()));
}

// The loop the audio callback closes: once per block the output's error is
// measured and the stretch steered, the output moving through the sound at
// 1 / (stretch x factor) while the target moves at 1 / stretch, the output
// also losing some sound each second (an engine that runs slow). From an
// offset the error falls away without overshoot and stays near zero.
TEST (BeatSyncSteering, ClosedLoopTakesAnOffsetAndASteadyDriftAway)
{
    struct Case
    {
        double stretch, blockSeconds, startAheadSeconds, driftPerSecond;
    };

    const Case cases[] = {
        { 1.0, 512.0 / 48000.0, 0.003, 0.0 },
        { 2.0, 1024.0 / 44100.0, -0.006, 0.0 },
        { 0.5, 64.0 / 96000.0, 0.009, 0.0 },
        { 4.0 / 3.0, 512.0 / 48000.0, 0.0, -0.0002 },
        { 2.0, 256.0 / 48000.0, 0.005, 0.0002 },
    };

    for (const auto& c : cases)
    {
        double ahead = c.startAheadSeconds;
        double worstLate = 0.0;

        for (double t = 0.0; t < 4.0; t += c.blockSeconds)
        {
            const auto factor = Steering::factorFor (ahead, c.stretch);
            ahead += c.blockSeconds * (1.0 / (c.stretch * factor) - 1.0 / c.stretch + c.driftPerSecond / c.stretch);

            if (t > 2.0)
                worstLate = std::max (worstLate, std::abs (ahead));

            if (c.driftPerSecond == 0.0 && c.startAheadSeconds != 0.0)
            {
                EXPECT_GE (ahead * c.startAheadSeconds, -1e-12) << "overshoot at " << t << " s, stretch " << c.stretch;
            }
        }

        // 1 ms of output is 1 / stretch ms of sound.
        EXPECT_LT (worstLate * c.stretch, 0.0002) << "stretch " << c.stretch << " from " << c.startAheadSeconds;
    }
}
} // namespace
