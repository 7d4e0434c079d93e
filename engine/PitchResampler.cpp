#include "engine/PitchResampler.h"

#include <cmath>

namespace plom::engine
{

namespace
{
// The top of the band that stays flat and free of what folds back, as a
// share of the lower Nyquist frequency: 20 kHz at 44.1 kHz.
constexpr double audibleEdge = 20000.0 / 22050.0;

// Kaiser windows for a stopband 100 dB down, so images and aliases stay
// below -90 dB with the table's interpolation error on top.
constexpr double stopbandDecibels = 100.0;
constexpr double kaiserBeta = 0.1102 * (stopbandDecibels - 8.7);

// Table points per sample of the lower rate, linearly interpolated while a
// bank is built; bank rows per sample of the lower rate, interpolated while
// rendering. Each keeps its interpolation error near -110 dB.
constexpr int tablePointsPerSample = 1024;
constexpr int bankRowsPerSample = 512;

struct KernelShape
{
    double cutoff;         // of the lower Nyquist frequency
    double halfTransition; // likewise, each side of the cut-off
};

// At the output's Nyquist frequency (a pitch-up, or a pitch-down whose images
// all land above the band): what folds back from within the transition lands
// above audibleEdge.
constexpr KernelShape atOutputNyquistShape { 1.0, 1.0 - audibleEdge };
// A far pitch-down (a ratio below audibleEdge): the images of input near its
// Nyquist frequency would land in the band, so the transition ends there.
constexpr KernelShape belowInputNyquistShape { (1.0 + audibleEdge) / 2.0, (1.0 - audibleEdge) / 2.0 };

double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }

    return sum;
}

/** Kaiser's estimate of the half length for the stopband above. */
int halfLengthFor (const KernelShape& shape) noexcept
{
    // The transition's width in cycles per sample equals the half width in Nyquists.
    const auto transitionOfRate = shape.halfTransition;
    return (int) std::ceil ((stopbandDecibels - 7.95) / (14.36 * transitionOfRate) / 2.0) + 1;
}

void tabulate (const KernelShape& shape, std::vector<float>& table, int& halfLength)
{
    halfLength = halfLengthFor (shape);
    const auto points = 2 * halfLength * tablePointsPerSample;
    table.assign ((size_t) points + 2, 0.0f);
    const auto i0Beta = besselI0 (kaiserBeta);
    const auto pi = juce::MathConstants<double>::pi;

    for (int i = 0; i <= points; ++i)
    {
        const auto x = (double) (i - halfLength * tablePointsPerSample) / tablePointsPerSample;
        const auto r = x / halfLength;
        const auto window = besselI0 (kaiserBeta * std::sqrt (juce::jmax (0.0, 1.0 - r * r))) / i0Beta;
        const auto t = pi * shape.cutoff * x;
        const auto sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (t) / t;
        table[(size_t) i] = (float) (shape.cutoff * sinc * window);
    }
}
} // namespace

void PitchResampler::prepare (int numChannels, int capacity)
{
    channels = juce::jlimit (1, maxChannels, numChannels);
    tabulate (atOutputNyquistShape, atOutputNyquist.table, atOutputNyquist.halfLength);
    tabulate (belowInputNyquistShape, belowInputNyquist.table, belowInputNyquist.halfLength);

    // The widest reach: the output-Nyquist kernel at the highest ratio.
    const auto widest = juce::jmax ((int) std::ceil (atOutputNyquist.halfLength * highestRatio), belowInputNyquist.halfLength) + 1;
    leftContext = widest + 1;
    storeSize = 2 * leftContext + juce::jmax (1, capacity) + 2;

    for (auto& s : store)
        s.assign ((size_t) storeSize, 0.0f);

    weights.assign ((size_t) (2 * widest), 0.0f);

    // Room for the largest bank a ratio can need, so a new ratio never allocates.
    bankAtOutputNyquist.rows.assign (juce::jmax (bankSize (atOutputNyquist, 1.0 / highestRatio), bankSize (atOutputNyquist, 1.0 / audibleEdge)), 0.0f);
    bankBelowInputNyquist.rows.assign (bankSize (belowInputNyquist, 1.0), 0.0f);
    bankAtOutputNyquist.ratio = 0.0;

    build (bankBelowInputNyquist, belowInputNyquist, 1.0, 1.0);
    reset();
}

// scale: samples of the kernel's rate per input frame.
int PitchResampler::halfTapsFor (const Kernel& kernel, double scale) noexcept
{
    return (int) std::ceil (kernel.halfLength / scale) + 1;
}

int PitchResampler::phasesFor (double scale) noexcept
{
    return juce::jmax (1, (int) std::ceil (bankRowsPerSample * scale));
}

size_t PitchResampler::bankSize (const Kernel& kernel, double scale) noexcept
{
    // An upper bound of taps x rows: convex in scale, so the bound at the two
    // ends of a range of scales holds for every scale between them.
    return (size_t) std::ceil (2.0 * (kernel.halfLength / scale + 2.0) * (bankRowsPerSample * scale + 2.0));
}

void PitchResampler::build (Bank& bank, const Kernel& kernel, double scale, double ratio) noexcept
{
    const auto half = halfTapsFor (kernel, scale);
    bank.taps = 2 * half;
    bank.phases = phasesFor (scale);
    bank.ratio = ratio;
    jassert ((size_t) (bank.taps * (bank.phases + 1)) <= bank.rows.size());

    const auto* table = kernel.table.data();
    const auto tableEnd = 2.0 * kernel.halfLength * tablePointsPerSample;

    for (int p = 0; p <= bank.phases; ++p)
    {
        const auto frac = (double) p / bank.phases;
        auto* row = bank.rows.data() + (size_t) (p * bank.taps);

        for (int j = 0; j < bank.taps; ++j)
        {
            const auto x = (j - half + 1 - frac) * scale; // in samples of the kernel's rate
            const auto u = (x + kernel.halfLength) * tablePointsPerSample;

            if (u < 0.0 || u >= tableEnd)
            {
                row[j] = 0.0f;
                continue;
            }

            const auto i = (int) u;
            const auto f = u - i;
            row[j] = (float) (scale * (table[i] + f * (table[i + 1] - table[i])));
        }
    }
}

void PitchResampler::reset() noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        std::fill (store[ch].begin(), store[ch].begin() + juce::jmin (storeSize, count + 1), 0.0f);

    count = leftContext;
    position = leftContext;
}

void PitchResampler::compact() noexcept
{
    // Keep the kernel's widest reach to the left of the next output frame.
    const auto drop = (int) std::floor (position) - leftContext;

    if (drop <= 0)
        return;

    for (int ch = 0; ch < channels; ++ch)
        std::copy (store[ch].begin() + drop, store[ch].begin() + count, store[ch].begin());

    count -= drop;
    position -= drop;
}

int PitchResampler::getFreeSpace() noexcept
{
    if (storeSize == 0)
        return 0;

    compact();
    return storeSize - count;
}

int PitchResampler::write (const float* const* source, int n) noexcept
{
    n = juce::jmin (n, getFreeSpace());

    if (n <= 0)
        return 0;

    for (int ch = 0; ch < channels; ++ch)
        std::copy (source[ch], source[ch] + n, store[ch].begin() + count);

    count += n;
    return n;
}

int PitchResampler::render (float* const* dest, int maxFrames, double ratio) noexcept
{
    if (storeSize == 0 || ! (ratio > 0.0))
        return 0;

    ratio = juce::jlimit (1.0 / highestRatio, highestRatio, ratio);

    const bool farDown = ratio < audibleEdge;
    auto& bank = farDown ? bankBelowInputNyquist : bankAtOutputNyquist;

    if (! farDown && bank.ratio != ratio)
        build (bank, atOutputNyquist, 1.0 / ratio, ratio);

    const auto taps = bank.taps;
    const auto half = taps / 2;
    auto* w = weights.data();
    int made = 0;

    while (made < maxFrames)
    {
        const auto centre = (int) std::floor (position);

        if (centre + half >= count)
            break; // the kernel's right half is not written yet

        const auto at = (position - centre) * bank.phases;
        const auto p = juce::jmin ((int) at, bank.phases - 1);
        const auto f = (float) (at - p);
        const auto* row0 = bank.rows.data() + (size_t) (p * taps);
        const auto* row1 = row0 + taps;

        for (int j = 0; j < taps; ++j)
            w[j] = row0[j] + f * (row1[j] - row0[j]);

        for (int ch = 0; ch < channels; ++ch)
        {
            // Eight sums side by side, so the adds need not wait on each other.
            const auto* x = store[ch].data() + (centre - half + 1);
            float sums[8] = {};

            for (int j = 0; j + 8 <= taps; j += 8)
                for (int l = 0; l < 8; ++l)
                    sums[l] += w[j + l] * x[j + l];

            float total = 0.0f;

            for (int j = taps - taps % 8; j < taps; ++j)
                total += w[j] * x[j];

            dest[ch][made] = total + ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
        }

        ++made;
        position += ratio;
    }

    return made;
}
} // namespace plom::engine
