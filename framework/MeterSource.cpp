#include "framework/PluginInterfaces.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace brellix
{
namespace
{
// The largest magnitude, not the largest value: a block that lies wholly
// below zero (half a cycle of a low note) is as loud as its mirror image.
float peakMagnitude (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return 0.0f;

    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
    return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
}
} // namespace

void MeterSource::measureBlock (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0)
    {
        measureSilence();
        return;
    }

    const auto left = peakMagnitude (channels[0], numSamples);
    const auto right = numChannels >= 2 ? peakMagnitude (channels[1], numSamples) : left;

    leftLevel.store (left, std::memory_order_relaxed);
    rightLevel.store (right, std::memory_order_relaxed);
}

void MeterSource::measureSilence() noexcept
{
    leftLevel.store (0.0f, std::memory_order_relaxed);
    rightLevel.store (0.0f, std::memory_order_relaxed);
}
} // namespace brellix
