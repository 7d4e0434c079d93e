/*
 * Builds the test signals (a sine, a click track, a ramp) and measures buffers: frequency, pitch,
 * onsets, the level of one tone, RMS and finiteness. The frequency and pitch measures share one
 * helper that finds rising zero crossings at fractional positions; they differ only in using the
 * mean or the median period.
 */
#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>

namespace plom::test
{
juce::AudioBuffer<float> makeSine (double frequency, double seconds, double sampleRate, int channels, float amplitude)
{
    // The length is rounded, not truncated: 0.5 s at 44100 Hz gives 22050 samples.
    const auto n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, n);

    for (int i = 0; i < n; ++i)
    {
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, v);
    }

    return buffer;
}

juce::AudioBuffer<float> makeClickTrack (double bpm, double seconds, double sampleRate, int channels)
{
    const auto n = (int) std::lround (seconds * sampleRate);
    // Kept as a double so click starts do not drift. At 120 bpm and 48000 Hz this is 24000
    // samples; the burst is 384 samples.
    const auto spacing = 60.0 / bpm * sampleRate;
    const auto burst = (int) (0.008 * sampleRate);
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();

    for (double start = 0.0; start < n; start += spacing)
    {
        const auto first = (int) std::lround (start);

        // A burst that starts near the end is cut off at n.
        for (int j = 0; j < burst && first + j < n; ++j)
        {
            const auto v = 0.8f * (float) std::sin (juce::MathConstants<double>::twoPi * 2000.0 * j / sampleRate);

            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, first + j, v);
        }
    }

    return buffer;
}

juce::AudioBuffer<float> makeRamp (int numSamples, int channels)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);

    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, (float) i / (float) numSamples);

    return buffer;
}

namespace
{
/** Where the signal rises through zero, interpolated between samples. */
std::vector<double> risingZeroCrossings (const float* data, int numSamples)
{
    std::vector<double> crossings;

    for (int i = 1; i < numSamples; ++i)
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
            crossings.push_back ((i - 1) + data[i - 1] / (data[i - 1] - data[i]));

    return crossings;
}
} // namespace

double measureFrequency (const float* data, int numSamples, double sampleRate)
{
    const auto crossings = risingZeroCrossings (data, numSamples);

    if (crossings.size() < 2)
        return 0.0;

    // The number of whole periods over their span: crossings at 10, 110 and 210 at 48000 Hz give 2
    // * 48000 / 200 = 480 Hz.
    return (double) (crossings.size() - 1) * sampleRate / (crossings.back() - crossings.front());
}

double measurePitch (const float* data, int numSamples, double sampleRate)
{
    const auto crossings = risingZeroCrossings (data, numSamples);

    if (crossings.size() < 2)
        return 0.0;

    std::vector<double> periods;

    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back (crossings[i] - crossings[i - 1]);

    const auto middle = periods.begin() + (std::ptrdiff_t) (periods.size() / 2);
    // Only the middle element is placed. With an even count, the upper of the two middle periods
    // is used.
    std::nth_element (periods.begin(), middle, periods.end());
    return sampleRate / *middle;
}

std::vector<int> findOnsets (const float* data, int numSamples, float threshold, int minGap)
{
    std::vector<int> onsets;
    // Starting at minGap lets a loud first sample count as an onset.
    int quiet = minGap;

    for (int i = 0; i < numSamples; ++i)
    {
        if (std::abs (data[i]) >= threshold)
        {
            if (quiet >= minGap)
                onsets.push_back (i);

            // Every loud sample restarts the gap, so a burst with brief dips below the threshold
            // yields one onset.
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }

    return onsets;
}

double toneLevelDecibels (const float* data, int numSamples, double frequency, double sampleRate, double reference)
{
    // The window position below divides by numSamples - 1. This returns the same -400 dB that
    // silence gives through the 1e-20 floor.
    if (numSamples < 2)
        return -400.0;

    // The modified Bessel function of order 0, by its series.
    const auto i0 = [] (double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 80; ++k)
            sum += term *= (x / (2.0 * k)) * (x / (2.0 * k));
        return sum;
    };

    double re = 0.0, im = 0.0, windowSum = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        // Maps the samples onto -1..1, so the window peaks at the block's centre.
        const auto r = 2.0 * i / (numSamples - 1) - 1.0;
        const auto w = i0 (20.0 * std::sqrt (std::max (0.0, 1.0 - r * r)));
        const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        re += w * data[i] * std::cos (phase);
        im += w * data[i] * std::sin (phase);
        windowSum += w;
    }

    // A tone of amplitude A at the frequency sums to about A * windowSum / 2, so the factor 2 /
    // windowSum recovers A.
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / windowSum / reference + 1e-20);
}

float rms (const float* data, int numSamples)
{
    if (numSamples <= 0)
        return 0.0f;

    double sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];

    return (float) std::sqrt (sum / numSamples);
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}
} // namespace plom::test
