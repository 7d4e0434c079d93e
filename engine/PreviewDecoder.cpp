/*
 * Decodes a sound held in memory into float samples at a target rate. It rejects bad arguments and
 * oversized input, lets the registered formats pick a reader, and checks every figure that reader
 * reports against the limits. Only then does it allocate and read in fixed chunks, polling the
 * stop predicate between them. It converts the rate only when the file's rate differs from the
 * target.
 */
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
// The chunk size bounds how long a stop request waits: the predicate is polled once per 65536
// frames.
constexpr int readChunkFrames = 1 << 16;
// Sizes the stack array of channel pointers in decode, so it also caps the channels checkReader
// accepts, whatever the limits allow.
constexpr int maxSupportedChannels = 16;

Result failure (const juce::String& why)
{
    Result r;
    r.error = why;
    return r;
}

/** True when the reader's format stores its samples compressed (every
    reader carries its format's name; an unknown one gets the benefit). */
bool isCompressed (juce::AudioFormatManager& formats, const juce::AudioFormatReader& reader)
{
    // Matches by format name; a reader whose name matches no registered format counts as
    // compressed and gets the larger byte allowance.
    for (auto* format : formats)
        if (format->getFormatName() == reader.getFormatName())
            return format->isCompressed();
    return true;
}

juce::String checkReader (const juce::AudioFormatReader& reader, double targetRate, const Limits& limits,
                          size_t fileBytes, bool compressed)
{
    const auto rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0 || rate > limits.maxSampleRate)
        return "unusable sample rate " + juce::String (rate);

    if (reader.numChannels < 1 || (int) reader.numChannels > juce::jmin (limits.maxChannels, maxSupportedChannels))
        return "unusable channel count " + juce::String (reader.numChannels);

    if (reader.lengthInSamples <= 0)
        return "no samples";

    // The length must fit an int both before and after rate conversion, because decode casts it to
    // int for the buffer and the reads.
    if ((double) reader.lengthInSamples / rate > limits.maxSeconds || reader.lengthInSamples > std::numeric_limits<int>::max() || SampleRateConversion::convertedLength (reader.lengthInSamples, rate, targetRate) > std::numeric_limits<int>::max())
        return "too long: " + juce::String (reader.lengthInSamples) + " frames";

    // The header's length is only a claim: the bytes behind it must be there
    // (or, compressed, within a plausible ratio) before it sizes a buffer.
    // In double, so that no claim can wrap (the length is below 2^31 here).
    const auto channels = (double) reader.numChannels;
    // Rounds bits up to whole bytes, at least one: 24 bits give 3, and a format reporting 0 bits
    // counts as 1.
    const auto bytesPerSample = (double) juce::jmax (1u, (reader.bitsPerSample + 7) / 8);
    const auto claimedBytes = (double) reader.lengthInSamples * channels * bytesPerSample;
    // At the default ratio, a compressed file of 1,000,000 bytes may claim up to 4,096,000,000
    // bytes of samples; an uncompressed one only its own size.
    const auto plausibleBytes = (double) fileBytes * (compressed ? juce::jmax (1.0, limits.maxCompressionRatio) : 1.0);
    if (! (claimedBytes <= plausibleBytes))
        return "claims " + juce::String ((juce::int64) claimedBytes) + " bytes of samples in a file of " + juce::String ((juce::int64) fileBytes);

    const auto convertedFrames = SampleRateConversion::convertedLength (reader.lengthInSamples, rate, targetRate);
    // Counts the larger of the decoded and the converted length, so neither buffer can pass the
    // budget.
    const auto decodedBytes = (double) juce::jmax (reader.lengthInSamples, convertedFrames) * channels * sizeof (float);
    if (! (decodedBytes <= (double) limits.maxDecodedBytes))
        return "needs " + juce::String ((juce::int64) decodedBytes) + " bytes of samples";

    return {};
}
} // namespace

Result decode (const juce::MemoryBlock& fileData, double targetRate, const Limits& limits,
               const StopPredicate& shouldStop)
{
    return decode (fileData.getData(), fileData.getSize(), targetRate, limits, shouldStop);
}

Result decode (const void* fileData, size_t fileBytes, double targetRate, const Limits& limits,
               const StopPredicate& shouldStop)
{
    if (! std::isfinite (targetRate) || targetRate <= 0.0)
        return failure ("unusable target rate");
    if (fileData == nullptr || fileBytes == 0)
        return failure ("empty file");
    if (fileBytes > limits.maxBytes)
        return failure ("file too large");

    // A manager made for each call keeps decode free of state shared between threads.
    juce::AudioFormatManager formats;
    registerPreviewFormats (formats);

    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (fileData, fileBytes, false)));
    if (reader == nullptr)
        return failure ("not a known audio format");

    if (auto why = checkReader (*reader, targetRate, limits, fileBytes, isCompressed (formats, *reader));
        why.isNotEmpty())
        return failure (why);

    const auto length = (int) reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> decoded (fileChannels, length);

    for (int start = 0; start < length; start += readChunkFrames)
    {
        if (shouldStop && shouldStop())
            return failure ("stopped");

        // Entries past fileChannels stay null; checkReader keeps fileChannels at or below the
        // array's size.
        float* destinations[maxSupportedChannels] = {};
        for (int ch = 0; ch < fileChannels; ++ch)
            destinations[ch] = decoded.getWritePointer (ch, start);

        const auto count = juce::jmin (readChunkFrames, length - start);
        if (! reader->read (destinations, fileChannels, (juce::int64) start, count))
            return failure ("the decoder failed");
    }

    Result result;
    // Rates equal within floating-point tolerance skip conversion, and the decoded buffer is moved
    // into the result.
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
