/*
 * Decides, for each pass, whether a playhead report goes out and how long the sync thread waits
 * afterwards. A first report or a playing-state change is sent at once. A position or tempo move
 * beyond its threshold is sent only once the grid deadline has passed. Values and the deadline are
 * stored only after a successful send.
 */
#include "bridge/PlayheadSyncSchedule.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace plom::bridge
{
namespace
{
constexpr double positionThresholdSeconds = 0.001;
constexpr double tempoThresholdBpm = 0.1;

/** Signed distance from `from` to `to` on the wrapping millisecond counter. */
std::int32_t msUntil (std::uint32_t to, std::uint32_t from) noexcept
{
    // Unsigned subtraction wraps, so a deadline 5 ms past a counter wrap still gives +5. This
    // holds while the two counters are within 2^31 ms.
    return static_cast<std::int32_t> (to - from);
}
} // namespace

PlayheadSyncSchedule::PlayheadSyncSchedule (int interval)
    : intervalMs (clampInterval (interval))
{
}

int PlayheadSyncSchedule::clampInterval (int ms) noexcept
{
    return juce::jlimit (minimumIntervalMs, maximumIntervalMs, ms);
}

int PlayheadSyncSchedule::pass (const plom::ipc::PlayheadSyncMessage& report, const Clock& clock, const Send& send)
{
    const auto now = clock();
    const bool stateChanged = ! sentAny || report.playing != lastPlaying;
    const bool moved = std::abs (report.position - lastPosition) > positionThresholdSeconds || std::abs (report.bpm - lastBpm) > tempoThresholdBpm;
    const bool due = sentAny && msUntil (deadline, now) <= 0;

    // Nothing to send. If the deadline has passed but nothing moved, wait a full interval rather
    // than spin. Otherwise sleep until the deadline.
    if (! stateChanged && ! (moved && due))
        return due ? intervalMs : juce::jmax (1, (int) msUntil (deadline, now));

    if (! send (report))
        return intervalMs;

    lastPosition = report.position;
    lastBpm = report.bpm;
    lastPlaying = report.playing;
    sentAny = true;

    const auto next = deadline + (std::uint32_t) intervalMs;
    // Example with interval 50 and deadline 1000. Sent at now 1020, the next deadline 1050 is
    // still ahead, so the grid holds. Sent at 1060, 1050 has passed, so the deadline restarts at
    // 1110.
    deadline = (stateChanged || msUntil (next, now) <= 0) ? now + (std::uint32_t) intervalMs : next;

    return juce::jmax (1, (int) msUntil (deadline, clock()));
}
} // namespace plom::bridge
