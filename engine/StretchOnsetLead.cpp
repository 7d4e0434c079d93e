#include "engine/StretchOnsetLead.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace plom::engine
{
namespace
{
constexpr std::size_t knotCount = 15;
using Knots = std::array<double, knotCount>;

// Engine ratios the leads below were measured at (2 kHz clicks, 8 ms long,
// onsets at a quarter of their peak, every grid phase).
constexpr Knots ratios { 0.25, 0.35, 0.5, 0.63, 0.78, 0.9, 0.95, 1.0, 1.05, 1.12, 1.333, 1.6, 2.0, 2.8, 4.0 };

// Milliseconds of output by which onsets come early.
constexpr Knots finerUpTo64k { 4.59, 3.49, 3.35, 2.37, 1.23, 1.47, 1.19, 0.0, 0.01, 0.18, 1.30, 3.32, 6.27, 16.85, 33.6 };
constexpr Knots finerAbove64k { 4.94, 3.19, 3.27, -1.31, -1.33, -0.76, -0.41, 0.0, 0.38, 1.06, 3.38, 6.63, 11.62, 21.69, 37.2 };
constexpr Knots faster { -3.40, -3.20, -1.54, -0.46, 0.95, 1.36, 0.68, 0.0, 1.0, 2.39, 3.52, 5.74, 8.63, 18.4, 18.4 };

// Above this rate the finer engine works with a longer window.
constexpr double finerLongWindowRate = 64000.0;
} // namespace

double stretchOnsetLeadSeconds (bool finerEngine, double sampleRate, double timeRatio) noexcept
{
    if (! (timeRatio > 0.0) || ! std::isfinite (timeRatio))
        return 0.0;

    const auto& leads = ! finerEngine ? faster : sampleRate > finerLongWindowRate ? finerAbove64k : finerUpTo64k;

    if (timeRatio <= ratios.front())
        return leads.front() / 1000.0;

    if (timeRatio >= ratios.back())
        return leads.back() / 1000.0;

    // Between two measured ratios the lead moves evenly in the ratio's log.
    std::size_t i = 1;
    while (ratios[i] < timeRatio)
        ++i;

    const auto t = std::log (timeRatio / ratios[i - 1]) / std::log (ratios[i] / ratios[i - 1]);
    return (leads[i - 1] + t * (leads[i] - leads[i - 1])) / 1000.0;
}
} // namespace plom::engine
