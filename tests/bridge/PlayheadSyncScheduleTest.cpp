// The playhead reports' schedule on a clock the test moves: the times of
// the send attempts for hosts that play, stop and change tempo, sends that
// cost time or fail, passes that wake late and a wrapping counter.

#include "bridge/PlayheadSyncSchedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plom::test
{
namespace
{
using bridge::PlayheadSyncSchedule;

/** The host's state from atMs on. A change of the playing state wakes the
    thread at once, as the processor's "is_playing" does. */
struct Change
{
    int atMs;
    bool playing;
    double bpm;
};

struct Case
{
    const char* name;
    int requestedIntervalMs;
    int sendCostMs;
    int failingSends; // the first ones fail
    int latePass;     // this pass's wait ends lateByMs late (-1: none)
    int lateByMs;
    std::uint32_t counterAtStart;
    std::vector<Change> changes; // the first at 0
    int forMs;
    std::vector<int> expectedAttempts; // ms after the start
};

const Change& stateAt (const Case& c, int t)
{
    const Change* state = &c.changes.front();
    for (const auto& change : c.changes)
        if (change.atMs <= t)
            state = &change;
    return *state;
}

/** Passes until forMs; returns the times of the send attempts. */
std::vector<int> run (const Case& c, int& passes)
{
    PlayheadSyncSchedule schedule (c.requestedIntervalMs);
    std::vector<int> attempts;
    int t = 0;
    passes = 0;

    while (t < c.forMs)
    {
        const auto& state = stateAt (c, t);
        // The position moves with the host's time while playing.
        const plom::ipc::PlayheadSyncMessage report { state.playing ? t / 1000.0 : 0.0, state.bpm, state.playing, false };

        const auto clock = [&] {
            return c.counterAtStart + (std::uint32_t) t;
        };
        const auto send = [&] (const plom::ipc::PlayheadSyncMessage&) {
            attempts.push_back (t);
            t += c.sendCostMs;
            return (int) attempts.size() > c.failingSends;
        };
        const auto wait = schedule.pass (report, clock, send);
        EXPECT_GE (wait, 1) << "at " << t;

        auto wake = t + wait + (passes == c.latePass ? c.lateByMs : 0);
        for (const auto& change : c.changes)
            if (change.atMs > t && change.atMs < wake && change.playing != stateAt (c, change.atMs - 1).playing)
            {
                wake = change.atMs;
                break;
            }

        t = wake;
        ++passes;
    }

    return attempts;
}
} // namespace

TEST (PlayheadSyncSchedule, ReportsFollowTheDeadlinesWhateverTheSendsCost)
{
    const std::vector<Change> playing { { 0, true, 120.0 } };
    const std::vector<Change> stopped { { 0, false, 120.0 } };
    const std::uint32_t start = 1000;

    const std::vector<Case> cases {
        { "sends that cost nothing", 50, 0, 0, -1, 0, start, playing, 220, { 0, 50, 100, 150, 200 } },
        { "sends of 20 ms keep the period", 50, 20, 0, -1, 0, start, playing, 220, { 0, 50, 100, 150, 200 } },
        { "sends slower than the interval go back to back", 50, 70, 0, -1, 0, start, playing, 290, { 0, 71, 142, 213, 284 } },
        { "a pass 30 ms late keeps the grid", 50, 0, 0, 1, 30, start, playing, 220, { 0, 50, 130, 150, 200 } },
        { "a pass 70 ms late skips the missed deadlines", 50, 0, 0, 1, 70, start, playing, 290, { 0, 50, 170, 220, 270 } },
        { "an interval of 5 ms is 10 ms", 5, 0, 0, -1, 0, start, playing, 35, { 0, 10, 20, 30 } },
        { "an interval of 5000 ms is 1000 ms", 5000, 0, 0, -1, 0, start, playing, 2500, { 0, 1000, 2000 } },
        { "a failed send waits its interval", 50, 20, 2, -1, 0, start, playing, 250, { 0, 70, 140, 190, 240 } },
        { "the millisecond counter wraps", 50, 20, 0, -1, 0, 0xffffffffu - 75, playing, 220, { 0, 50, 100, 150, 200 } },
        { "nothing moves: the first report only", 50, 0, 0, -1, 0, start, stopped, 500, { 0 } },
        { "a start goes at once and starts the grid", 50, 0, 0, -1, 0, start, { { 0, false, 120.0 }, { 130, true, 120.0 } }, 240, { 0, 130, 180, 230 } },
        { "a stop goes at once", 50, 0, 0, -1, 0, start, { { 0, true, 120.0 }, { 130, false, 120.0 } }, 300, { 0, 50, 100, 130 } },
        { "0.05 BPM is no move, 1 BPM is", 50, 0, 0, -1, 0, start, { { 0, false, 120.0 }, { 60, false, 120.05 }, { 160, false, 121.0 } }, 300, { 0, 200 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int passes = 0;
        EXPECT_EQ (run (c, passes), c.expectedAttempts);
        // Waits follow the deadlines: no polling between them.
        const int interval = PlayheadSyncSchedule::clampInterval (c.requestedIntervalMs);
        EXPECT_LE (passes, (int) c.expectedAttempts.size() + c.forMs / interval + 2);
    }
}
} // namespace plom::test
