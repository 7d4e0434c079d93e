#include "engine/PreviewDecoder.h"

#include "engine/PreviewAudioFormats.h"
#include "engine/SampleRateConversion.h"

#include <cmath>
#include <limits>

namespace plom::engine
{

namespace PreviewDecoder
{
namespace
{
constexpr int readChunkFrames = 1 << 16;
constexpr int maxSupportedChannels = 16;

Result failure (const juce::String& why)
{
    Result r;
    r.error = why;
    return r;
}

juce::String checkReader (const juce::AudioFormatReader& reader, double targetRate, const Limits& limits)
{
    const auto rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0 || rate > limits.maxSampleRate)
        return "unusable sample rate " + juce::String (rate);

    if (reader.numChannels < 1 || (int) reader.numChannels > juce::jmin (limits.maxChannels, maxSupportedChannels))
        return "unusable channel count " + juce::String (reader.numChannels);

    if (reader.lengthInSamples <= 0)
        return "no samples";

    if ((double) reader.lengthInSamples / rate > limits.maxSeconds
        || reader.lengthInSamples > std::numeric_limits<int>::max()
        || SampleRateConversion::convertedLength (reader.lengthInSamples, rate, targetRate) > std::numeric_limits<int>::max())
        return "too long: " + juce::String (reader.lengthInSamples) + " frames";

    return {};
}
} // namespace

Result decode (const juce::MemoryBlock& fileData, double targetRate, const Limits& limits,
               const StopPredicate& shouldStop)
{
    if (! std::isfinite (targetRate) || targetRate <= 0.0)
        return failure ("unusable target rate");
    if (fileData.getSize() == 0)
        return failure ("empty file");
    if (fileData.getSize() > limits.maxBytes)
        return failure ("file too large");

    juce::AudioFormatManager formats;
    registerPreviewFormats (formats);

    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (fileData, false)));
    if (reader == nullptr)
        return failure ("not a known audio format");

    if (auto why = checkReader (*reader, targetRate, limits); why.isNotEmpty())
        return failure (why);

    const auto length = (int) reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> decoded (fileChannels, length);

    for (int start = 0; start < length; start += readChunkFrames)
    {
        if (shouldStop && shouldStop())
            return failure ("stopped");

        float* destinations[maxSupportedChannels] = {};
        for (int ch = 0; ch < fileChannels; ++ch)
            destinations[ch] = decoded.getWritePointer (ch, start);

        const auto count = juce::jmin (readChunkFrames, length - start);
        if (! reader->read (destinations, fileChannels, (juce::int64) start, count))
            return failure ("the decoder failed");
    }

    Result result;
    if (juce::approximatelyEqual (reader->sampleRate, targetRate))
    {
        result.buffer = std::move (decoded);
        return result;
    }

    if (! SampleRateConversion::convert (decoded, reader->sampleRate, targetRate, result.buffer, shouldStop))
        return failure (shouldStop && shouldStop() ? "stopped" : "rate conversion failed");

    return result;
}
} // namespace PreviewDecoder
} // namespace plom::engine
