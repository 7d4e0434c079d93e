#pragma once

#include "ipc/IPCPayloads.h"

#include <cstdint>
#include <functional>

namespace plom::bridge
{
/** When the playhead reports go out; the sync thread's decisions, free of
    threads and clocks (the thread feeds it the framework's millisecond
    counter, which wraps after 2^32 ms).

    A change of the playing state (or the first report) is sent at once.
    Position and tempo moves follow a grid of deadlines one interval apart:
    the next deadline is the last one plus the interval, so the time a send
    takes does not stretch the period. A pass that comes so late that the
    next deadline has passed too skips the missed ones (no burst of catch-up
    reports): the grid starts again one interval on, as after a state change.
    A failed send stores nothing and waits its interval before trying again,
    never polling a dead link.

    Used by one thread at a time. */
class PlayheadSyncSchedule
{
public:
    using Clock = std::function<std::uint32_t()>;
    using Send = std::function<bool (const plom::ipc::PlayheadSyncMessage&)>;

    static constexpr int minimumIntervalMs = 10;
    static constexpr int maximumIntervalMs = 1000;

    /** The interval is clamped to [minimumIntervalMs, maximumIntervalMs]. */
    explicit PlayheadSyncSchedule (int intervalMs);

    static int clampInterval (int ms) noexcept;
    int getIntervalMs() const noexcept { return intervalMs; }

    /** One pass with the values read for it: sends the report when it is due
        and returns how long to wait (ms, at least 1) before the next pass.
        The clock is read before and after the send. */
    int pass (const plom::ipc::PlayheadSyncMessage& report, const Clock& clock, const Send& send);

    /** The wait while the link is down. */
    int unlinkedWaitMs() const noexcept { return 2 * intervalMs; }

private:
    const int intervalMs;
    double lastPosition = -1.0;
    double lastBpm = -1.0;
    bool lastPlaying = false;
    bool sentAny = false;
    std::uint32_t deadline = 0; // position-only reports from here on
};
} // namespace plom::bridge
