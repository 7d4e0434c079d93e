#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plom::engine
{

/** Turns the bytes of a downloaded sound into samples at the device rate.

    The bytes come from an outside server, so every figure read from them is
    checked before it sizes anything: the sample rate, the channel count and
    the duration, and the decoder's own result.

    Threads: any worker thread (never the audio thread): it allocates and
    decodes. One call per sound; no shared state.
*/
namespace PreviewDecoder
{
struct Limits
{
    size_t maxBytes = size_t (256) << 20;   // what a download may hold
    double maxSeconds = 600.0;               // longest sound accepted
    int maxChannels = 8;
    double maxSampleRate = 1'536'000.0;
};

struct Result
{
    juce::AudioBuffer<float> buffer; // at the target rate, the file's channels
    juce::String error;              // empty on success

    bool ok() const noexcept { return error.isEmpty(); }
};

/** Polled between decoded chunks; return true to give up. */
using StopPredicate = std::function<bool()>;

Result decode (const juce::MemoryBlock& fileData, double targetRate,
               const Limits& limits = {}, const StopPredicate& shouldStop = {});
} // namespace PreviewDecoder
} // namespace plom::engine
