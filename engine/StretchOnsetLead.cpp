#include "engine/StretchOnsetLead.h"

#include <cmath>
#include <iterator>

namespace plom::engine
{
namespace
{
struct Knot
{
    double ratio, leadMs; // engine ratio; milliseconds of output by which onsets come early
};

// Measured with 2 kHz clicks, 8 ms long, onsets at a quarter of their peak,
// at every phase on the engine's hop grid. Near 0.78 44.1 and 48 kHz
// disagree (2.8 and -0.4 ms): the knot sits between them.
constexpr Knot finerUpTo64k[] = { { 0.25, 4.59 }, { 0.35, 3.49 }, { 0.5, 3.35 }, { 0.63, 2.37 }, { 0.78, 0.6 }, { 0.9, 1.47 }, { 0.95, 1.19 }, { 1.0, 0.0 }, { 1.05, 0.01 }, { 1.12, 0.18 }, { 1.333, 1.30 }, { 1.6, 3.32 }, { 2.0, 6.27 }, { 2.8, 16.85 }, { 4.0, 33.6 } };

// The longer window turns from early to late just above a ratio of 1/2 (at
// exactly 1/2 it is early by 3.4 ms, but a steered ratio is never exact).
constexpr Knot finerAbove64k[] = { { 0.25, 4.94 }, { 0.35, 3.19 }, { 0.48, 1.67 }, { 0.5, 0.72 }, { 0.52, -0.29 }, { 0.56, -0.80 }, { 0.63, -1.31 }, { 0.78, -1.33 }, { 0.9, -0.76 }, { 0.95, -0.41 }, { 1.0, 0.0 }, { 1.05, 0.38 }, { 1.12, 1.06 }, { 1.333, 3.38 }, { 1.6, 6.63 }, { 2.0, 11.62 }, { 2.8, 21.69 }, { 4.0, 37.2 } };

constexpr Knot faster[] = { { 0.25, -3.40 }, { 0.35, -3.20 }, { 0.5, -1.54 }, { 0.63, -0.46 }, { 0.78, 0.95 }, { 0.9, 1.36 }, { 1.0, 0.0 }, { 1.12, 2.39 }, { 1.333, 3.52 }, { 1.6, 5.74 }, { 2.0, 8.63 }, { 2.8, 18.4 } };

// Above this rate the finer engine works with a longer window.
constexpr double finerLongWindowRate = 64000.0;

template <std::size_t N>
double leadMsAt (const Knot (&knots)[N], double ratio) noexcept
{
    if (ratio <= knots[0].ratio)
        return knots[0].leadMs;

    for (std::size_t i = 1; i < N; ++i)
    {
        if (ratio <= knots[i].ratio)
        {
            // Between two measured ratios the lead moves evenly in the ratio's log.
            const auto& a = knots[i - 1];
            const auto& b = knots[i];
            const auto t = std::log (ratio / a.ratio) / std::log (b.ratio / a.ratio);
            return a.leadMs + t * (b.leadMs - a.leadMs);
        }
    }

    return knots[N - 1].leadMs;
}
} // namespace

double stretchOnsetLeadSeconds (bool finerEngine, double sampleRate, double timeRatio) noexcept
{
    if (! (timeRatio > 0.0) || ! std::isfinite (timeRatio))
        return 0.0;

    if (! finerEngine)
        return leadMsAt (faster, timeRatio) / 1000.0;

    return (sampleRate > finerLongWindowRate ? leadMsAt (finerAbove64k, timeRatio) : leadMsAt (finerUpTo64k, timeRatio)) / 1000.0;
}
} // namespace plom::engine
