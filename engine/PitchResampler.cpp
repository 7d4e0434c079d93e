#include "engine/PitchResampler.h"

#include <cmath>

namespace plom::engine
{

namespace
{
// Zero crossings of the sinc on each side, and table points per crossing: a
// Kaiser window (beta 8.6) keeps images and aliases near -80 dB.
constexpr int zeroCrossings = 16;
constexpr int tablePointsPerCrossing = 512;
constexpr double kaiserBeta = 8.6;
// Cut-off below the lower of the two Nyquist frequencies, room for the
// kernel's transition band.
constexpr double passband = 0.94;

double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }

    return sum;
}

double cutoffFor (double ratio) noexcept
{
    return passband * juce::jmin (1.0, 1.0 / ratio);
}

int reachFor (double cutoff) noexcept
{
    return (int) std::ceil (zeroCrossings / cutoff) + 1;
}
} // namespace

void PitchResampler::prepare (int numChannels, int capacity)
{
    channels = juce::jlimit (1, maxChannels, numChannels);
    leftContext = reachFor (cutoffFor (highestRatio));
    storeSize = 2 * leftContext + juce::jmax (1, capacity) + 2;

    for (auto& s : store)
        s.assign ((size_t) storeSize, 0.0f);

    const auto points = zeroCrossings * tablePointsPerCrossing;
    table.resize ((size_t) points + 2);
    const auto i0Beta = besselI0 (kaiserBeta);

    for (int i = 0; i <= points; ++i)
    {
        const auto x = (double) i / tablePointsPerCrossing;
        const auto r = x / zeroCrossings;
        const auto window = besselI0 (kaiserBeta * std::sqrt (juce::jmax (0.0, 1.0 - r * r))) / i0Beta;
        const auto sinc = i == 0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
        table[(size_t) i] = (float) (sinc * window);
    }

    table[(size_t) points + 1] = 0.0f;
    reset();
}

void PitchResampler::reset() noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        std::fill (store[ch].begin(), store[ch].begin() + juce::jmin (storeSize, count + 1), 0.0f);

    count = leftContext;
    position = leftContext;
}

double PitchResampler::kernel (double x) const noexcept
{
    const auto a = std::abs (x) * tablePointsPerCrossing;
    const auto i = (int) a;

    if (i >= zeroCrossings * tablePointsPerCrossing)
        return 0.0;

    const auto f = a - i;
    return table[(size_t) i] + f * (table[(size_t) i + 1] - table[(size_t) i]);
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
    const auto cutoff = cutoffFor (ratio);
    const auto reach = reachFor (cutoff);
    int made = 0;

    while (made < maxFrames)
    {
        const auto centre = (int) std::floor (position);

        if (centre + reach >= count)
            break; // the kernel's right half is not written yet

        const auto frac = position - centre;
        double sums[maxChannels] = {};

        for (int k = centre - reach + 1; k <= centre + reach; ++k)
        {
            const auto w = kernel ((k - centre - frac) * cutoff);

            for (int ch = 0; ch < channels; ++ch)
                sums[ch] += w * store[ch][(size_t) k];
        }

        for (int ch = 0; ch < channels; ++ch)
            dest[ch][made] = (float) (sums[ch] * cutoff);

        ++made;
        position += ratio;
    }

    return made;
}
} // namespace plom::engine
