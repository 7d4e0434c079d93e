#include "support/BeatSyncMeter.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <string>
#include <tuple>

using namespace plom::test;

namespace
{
struct Tempi
{
    const char* name;
    double soundBpm, hostBpm; // stretch = soundBpm / hostBpm
};

const Tempi tempi[] = {
    { "stretch0_5", 60.0, 120.0 },
    { "stretch0_78", 100.0, 128.0 },
    { "stretch1", 120.0, 120.0 },
    { "stretch1_33", 120.0, 90.0 },
    { "stretch2", 140.0, 70.0 },
};

constexpr double hostSeconds = 8.0;
constexpr double boundMs = 5.0; // what a beat-synced preview may be off by

// What stays once the sync aims at where the stretch engine really puts
// onsets: each click's own place on the engine's hop grid, a few ms either
// way at the far stretches, well under 2 ms near 1.333, none at unity.
double allowedMs (double stretch)
{
    if (stretch == 1.0)
        return 0.5;

    if (std::abs (stretch - 1.333) < 0.01)
        return 2.0;

    if (stretch >= 2.0)
        return 4.5;

    return boundMs;
}

class BeatSyncTableTest : public MessageLoopTest, public ::testing::WithParamInterface<std::tuple<int, double, int>>
{};

// A click loop of whole beats in a playing host: every audible click on the
// host's beat, and no reset in steady playback (the stretch is steered).
TEST_P (BeatSyncTableTest, EveryClickLandsOnTheHostsBeatWithoutResets)
{
    const auto [tempoIndex, rate, blockSize] = GetParam();
    const auto& t = tempi[tempoIndex];
    const auto errors = measureBeatSync ({ t.soundBpm, t.hostBpm, rate, blockSize }, hostSeconds);

    EXPECT_EQ (errors.resetsAfterStart, 0);
    EXPECT_GE ((double) errors.errorsMs.size(), std::floor (hostSeconds * t.hostBpm / 60.0) - 1.0) << "clicks heard";

    const auto allowed = allowedMs (t.soundBpm / t.hostBpm);
    for (size_t i = 0; i < errors.errorsMs.size(); ++i)
        EXPECT_LE (std::abs (errors.errorsMs[i]), allowed) << "click " << i << " (ms off the host's beat)";
}

INSTANTIATE_TEST_SUITE_P (Table, BeatSyncTableTest,
                          ::testing::Combine (::testing::Range (0, (int) std::size (tempi)),
                                              ::testing::Values (44100.0, 48000.0, 96000.0),
                                              ::testing::Values (64, 256, 512, 1024)),
                          [] (const auto& caseInfo) {
    return std::string (tempi[std::get<0> (caseInfo.param)].name) + "_" + std::to_string ((int) std::get<1> (caseInfo.param)) + "_" + std::to_string (std::get<2> (caseInfo.param));
});
} // namespace
