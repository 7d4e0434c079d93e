/*
 * Tests the pure functions that place a play request's start and loop. startSecondsWithinLoop
 * takes a seek time in seconds and an optional loop, and folds a start beyond the loop end back
 * inside it. Non-finite seeks and unusable loop ends give 0. loopRangeForSound cuts the loop end
 * down to the last whole beat of the sound when the tempo is known.
 */
#include "engine/PlayRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plom::engine;

TEST (PlayRequest, AStartBeyondTheLoopWrapsToTheStartModuloTheLoopEnd)
{
    using Loop = std::optional<std::pair<double, double>>;
    struct Case
    {
        double seek;
        Loop loop;
        double expected;
    };
    // Wrapping is seek modulo the loop end, not the loop length: 5.5 mod 4 = 1.5, even though the
    // loop starts at 1.0. A loop end of zero, a negative end or a NaN end gives 0.
    const Case cases[] = {
        { 2.5, std::nullopt, 2.5 },
        { 2.5, Loop ({ 0.0, 4.0 }), 2.5 },
        { 4.0, Loop ({ 0.0, 4.0 }), 4.0 }, // at the end: kept
        { 5.5, Loop ({ 1.0, 4.0 }), 1.5 }, // modulo the end, not the length
        { 9.0, Loop ({ 0.0, 0.0 }), 0.0 }, // no usable end
        { 9.0, Loop ({ 0.0, -1.0 }), 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (startSecondsWithinLoop (c.seek, c.loop), c.expected) << c.seek;
}

TEST (PlayRequest, TheLoopEndIsCappedToTheSoundsWholeBeats)
{
    struct Case
    {
        double bpm;
        std::pair<double, double> loop;
        double seconds;
        std::pair<double, double> expected;
    };
    // At 120 BPM a beat is 0.5 s, so 3.1 s holds 6.2 beats, which is cut to 6 beats, ending at 3.0
    // s. At 90 BPM a beat is 2/3 s, so 5 s is 7.5 beats, cut to 7, ending at 14/3 s.
    const Case cases[] = {
        { 120.0, { 0.0, 4.0 }, 3.1, { 0.0, 3.0 } },        // six whole beats
        { 120.0, { 0.5, 2.0 }, 3.1, { 0.5, 2.0 } },        // already within
        { 90.0, { 0.0, 10.0 }, 5.0, { 0.0, 14.0 / 3.0 } }, // 7.5 beats -> 7
        { -1.0, { 0.0, 4.0 }, 3.1, { 0.0, 4.0 } },         // tempo unknown: as asked
    };
    for (const auto& c : cases)
    {
        PlayRequest request;
        request.bpm = c.bpm;
        request.loopPoints = c.loop;
        const auto range = loopRangeForSound (request, c.seconds);
        ASSERT_TRUE (range.has_value());
        EXPECT_DOUBLE_EQ (range->first, c.expected.first) << c.bpm;
        EXPECT_NEAR (range->second, c.expected.second, 1e-12) << c.bpm;
    }

    // A request with no loop points gives no range at all.
    EXPECT_FALSE (loopRangeForSound (PlayRequest {}, 3.1).has_value());
}

TEST (PlayRequest, HostileStartsBecomeUsableOnes)
{
    using Loop = std::optional<std::pair<double, double>>;
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::nan ("");

    struct Case
    {
        double seek;
        Loop loop;
        double expected;
    };
    // 1e15 is a multiple of 4, so it wraps to 0, and 1e15 + 2 wraps to 2. Without a loop, 1e15 is
    // returned as given.
    const Case cases[] = {
        { inf, std::nullopt, 0.0 }, // not finite: from the edge
        { -inf, std::nullopt, 0.0 },
        { nan, std::nullopt, 0.0 },
        { nan, Loop ({ 1.0, 4.0 }), 0.0 },
        { inf, Loop ({ 1.0, 4.0 }), 0.0 },
        { 1e15, Loop ({ 0.0, 4.0 }), 0.0 }, // a multiple of the loop end
        { 1e15 + 2.0, Loop ({ 0.0, 4.0 }), 2.0 },
        { 1e15, std::nullopt, 1e15 }, // the player wraps it round the sound
        { 2.0, Loop ({ 0.0, nan }), 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto start = startSecondsWithinLoop (c.seek, c.loop);
        EXPECT_TRUE (std::isfinite (start)) << c.seek;
        EXPECT_DOUBLE_EQ (start, c.expected) << c.seek;
    }
}
