#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace plom::engine
{

/** Whole-sound sample-rate conversion on libsoxr, used once per decoded
    preview (never in the audio callback).

    Quality: linear phase, flat within 0.01 dB up to 95.5 % of the lower
    Nyquist frequency (21.06 kHz at 44.1 kHz) and 24-bit stopband rejection
    (about 144 dB), so conversion adds nothing audible to a 24-bit source.

    Threads: any; no shared state.
*/
namespace SampleRateConversion
{
/** The fraction of the lower Nyquist frequency kept flat. */
constexpr double passbandEnd = 0.955;

/** Sounds at least this long are converted on two threads, half the channels each. */
constexpr int minFramesForTwoThreads = 16384;

/** Frames produced for a sound of sourceLength frames: ceil(target / source x length). */
juce::int64 convertedLength (juce::int64 sourceLength, double sourceRate, double targetRate);

/** Converts every channel of source from sourceRate to targetRate into dest,
    which is resized to convertedLength() frames; frames the converter did not
    produce are silent. The sound is fed in chunks and shouldStop, when given,
    is polled between them (from two threads for a long sound with several
    channels, so it must be safe to call from any thread). Returns false (dest left empty) for a rate <= 0, an
    empty source, an output too long for one buffer, a converter error or a
    stop. */
bool convert (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
              juce::AudioBuffer<float>& dest, const std::function<bool()>& shouldStop = {});
} // namespace SampleRateConversion
} // namespace plom::engine
