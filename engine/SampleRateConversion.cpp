#include "engine/SampleRateConversion.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace plom::engine
{

namespace SampleRateConversion
{
juce::int64 convertedLength (juce::int64 sourceLength, double sourceRate, double targetRate)
{
    if (sourceLength <= 0 || ! (sourceRate > 0.0) || ! (targetRate > 0.0))
        return 0;

    return (juce::int64) std::ceil (targetRate / sourceRate * (double) sourceLength);
}

namespace
{
/** Converts channels [first, first + count) of source into the same channels
    of the output (outLength frames each) with one soxr stream, fed in chunks.
    The output is reached through its channel pointers only: two threads fill
    their own channels at once, and the buffer object itself is not touched.
    Returns false on an error or a stop. */
bool convertChannels (const juce::AudioBuffer<float>& source, int first, int count, double sourceRate,
                      double targetRate, float* const* outChannels, size_t outLength,
                      const std::function<bool()>& shouldStop)
{
    // Always an explicit quality: soxr's one-shot default is its low-quality recipe.
    auto quality = soxr_quality_spec (SOXR_24_BITQ, 0);
    quality.passband_end = passbandEnd;
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);

    soxr_error_t error = nullptr;
    std::unique_ptr<soxr, decltype (&soxr_delete)> converter (
        soxr_create (sourceRate, targetRate, (unsigned) count, &error, &io, &quality, nullptr), &soxr_delete);
    if (converter == nullptr || error != nullptr)
        return false;

    const auto inLength = (size_t) source.getNumSamples();
    std::vector<const float*> in ((size_t) count);
    std::vector<float*> to ((size_t) count);

    // The same calls soxr_oneshot makes, fed in chunks so a stop is noticed.
    constexpr size_t chunkFrames = 1 << 13;
    size_t inDone = 0, outDone = 0;
    while (outDone < outLength)
    {
        if (shouldStop && shouldStop())
            return false;

        const bool flushing = inDone >= inLength;
        for (int i = 0; i < count; ++i)
        {
            in[(size_t) i] = source.getReadPointer (first + i) + inDone;
            to[(size_t) i] = outChannels[first + i] + outDone;
        }

        size_t used = 0, made = 0;
        error = soxr_process (converter.get(), flushing ? nullptr : in.data(),
                              flushing ? 0 : std::min (chunkFrames, inLength - inDone), &used,
                              to.data(), outLength - outDone, &made);
        if (error != nullptr)
            return false;

        inDone += used;
        outDone += made;
        if (made == 0 && (flushing || used == 0))
            break; // nothing more to come
    }

    if (outDone < outLength)
        for (int i = 0; i < count; ++i)
            std::fill (outChannels[first + i] + outDone, outChannels[first + i] + outLength, 0.0f);

    return true;
}
} // namespace

bool convert (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
              juce::AudioBuffer<float>& dest, const std::function<bool()>& shouldStop)
{
    dest.setSize (0, 0);

    const auto channels = source.getNumChannels();
    const auto outLength = convertedLength (source.getNumSamples(), sourceRate, targetRate);
    if (channels <= 0 || outLength <= 0 || outLength > std::numeric_limits<int>::max() || ! std::isfinite (sourceRate) || ! std::isfinite (targetRate))
        return false;

    juce::AudioBuffer<float> out (channels, (int) outLength);
    // Taken once here: every getWritePointer call writes the buffer's state.
    auto* const* outChannels = out.getArrayOfWritePointers();

    // A listener waits for this: the upper half of the channels is converted
    // on a second thread (the work splits evenly, each channel being independent).
    const auto firstHalf = channels / 2 > 0 && source.getNumSamples() >= minFramesForTwoThreads ? channels / 2 : channels;
    bool upperOk = true;
    std::thread upper;
    if (firstHalf < channels)
        upper = std::thread ([&] {
            upperOk = convertChannels (source, firstHalf, channels - firstHalf, sourceRate, targetRate,
                                       outChannels, (size_t) outLength, shouldStop);
        });

    const auto lowerOk = convertChannels (source, 0, firstHalf, sourceRate, targetRate, outChannels, (size_t) outLength,
                                          shouldStop);
    if (upper.joinable())
        upper.join();

    if (! (lowerOk && upperOk))
        return false;

    dest = std::move (out);
    return true;
}
} // namespace SampleRateConversion
} // namespace plom::engine
