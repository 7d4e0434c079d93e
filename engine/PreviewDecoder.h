#pragma once

#include "engine/DecodedSampleCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plom::engine
{

/** Turns the bytes of a downloaded sound into samples at the device rate.

    The bytes come from an outside server, so every figure read from them is
    checked before it sizes anything: the sample rate, the channel count, the
    duration, the length claimed against the bytes actually present, the
    memory the samples would take, and the decoder's own result.

    Threads: any worker thread (never the audio thread): it allocates and
    decodes. One call per sound; no shared state.
*/
namespace PreviewDecoder
{
struct Limits
{
    size_t maxBytes = size_t (256) << 20; // what a download may hold
    double maxSeconds = 600.0;            // longest sound accepted
    int maxChannels = 8;
    double maxSampleRate = 1'536'000.0;
    /** Most bytes of samples one sound may take, at its own rate or at the
        target rate; one sound never needs more than the whole cache. */
    size_t maxDecodedBytes = DecodedSampleCache::defaultByteBudget;
    /** How many times its own size a compressed file may claim to hold as
        PCM at its own sample size. Encoded music stays below 100; a file of
        nothing but digital silence reaches about 1500. */
    double maxCompressionRatio = 4096.0;
};

struct Result
{
    juce::AudioBuffer<float> buffer; // at the target rate, the file's channels
    juce::String error;              // empty on success

    bool ok() const noexcept { return error.isEmpty(); }
};

/** Polled between decoded chunks; return true to give up. */
using StopPredicate = std::function<bool()>;

Result decode (const void* fileData, size_t fileBytes, double targetRate,
               const Limits& limits = {}, const StopPredicate& shouldStop = {});
Result decode (const juce::MemoryBlock& fileData, double targetRate,
               const Limits& limits = {}, const StopPredicate& shouldStop = {});
} // namespace PreviewDecoder
} // namespace plom::engine
