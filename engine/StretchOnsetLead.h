#pragma once

namespace plom::engine
{

/** How early the real-time stretch engine puts a stretched onset against the
    even time map (input second x heard at output second x times the ratio),
    in seconds of its output; negative: late.

    The engine places a sharp onset where the first of its windows on its hop
    grid reaches it, so it comes out ahead of the map by an amount that grows
    with the distance of the ratio from 1 and with the engine's window: with
    the finer engine about 3.4 ms at ratio 0.5 and 6.3 ms at 2 up to 64 kHz,
    12 ms at 2 above. The figures are the middle of where clicks at many grid
    phases came out; how far one onset lies from that middle (up to a few
    ms, by its phase on the grid) stays. Unity is exact: the engine passes
    time through unchanged there.

    timeRatio is the engine's own ratio (output length / input length, before
    any pitch step); it is held within the measured range.

    Pure function: any thread, no allocation.
*/
double stretchOnsetLeadSeconds (bool finerEngine, double sampleRate, double timeRatio) noexcept;
} // namespace plom::engine
