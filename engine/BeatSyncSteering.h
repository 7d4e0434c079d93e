#pragma once

namespace plom::engine
{

/** Keeps a time-stretched preview on the host's beat without resets.

    From how far the stretcher's output is ahead of where the host's
    transport puts it (in seconds of the sound; negative: behind), it gives
    the small factor to multiply the stretch by, so the output comes back
    to the transport over a short horizon of host time. The factor stays
    within 1 / (1 +- maxCorrection): a change of tempo nobody hears, with
    the pitch kept. Errors beyond what the steering is meant for are the
    caller's to resync (see resyncSeconds).

    Pure functions, no state: any thread, no allocation.
*/
struct BeatSyncSteering
{
    /** The largest share by which the steering speeds up or slows down the output. */
    static constexpr double maxCorrection = 0.02;
    /** Host seconds over which an error is taken out (while within maxCorrection). */
    static constexpr double horizonSeconds = 0.25;
    /** Sound seconds of error no normal playback reaches: the output is re-seeked instead. */
    static constexpr double resyncSeconds = 0.02;

    /** The factor for the stretch in use (output length / input length).
        Returns 1 for a non-finite error or a stretch that is not above 0. */
    static double factorFor (double aheadSeconds, double stretch) noexcept;

    /** True when the error is too large (or not a number) to be steered away. */
    static bool needsResync (double aheadSeconds) noexcept;
};
} // namespace plom::engine
