#pragma once

#include "engine/TimeStretcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plom::engine
{
/** What one offline render of a source WAV does: the sound settings of a
    matched copy and the texts written beside it. */
struct RenderSettings
{
    juce::String sourcePath;
    float sourceBpm = -1.0f;
    int sourceKeyIndex = -1;
    float dawBpm = 120.0f;
    bool timestretch = false;
    float timestretchFactor = 1.0f;
    bool pitchShift = false;
    bool lockKey = false;
    int targetKeyIndex = 0;
    float transpose = 0.0f;
    bool reverse = false;

    // Handed to the WAV writer as metadata (JUCE 7.0.5's writer keeps none of them).
    juce::String cacheKey;
    juce::String cacheHash;
};

/** Semitones from the source key to the target key by the shorter way, in
    -6..5 (a distance of six goes down): the offset the real-time key lock
    uses for a source with a key (0..11). */
int keyShiftSemitones (int sourceKeyIndex, int targetKeyIndex) noexcept;

/** The frequency ratio of the settings: 1 without pitchShift, else
    2^(semitones / 12) with semitones = transpose, plus the key shift when
    lockKey is on and the source has a key. Like the preview, a source
    without a key (below 0) is never moved by the key lock. */
float pitchFactorFor (const RenderSettings& settings) noexcept;

/** Output length / input length: the tempo ratio sourceBpm / dawBpm (when
    timestretch is on and both are above 0, else 1) times timestretchFactor. */
float stretchFactorFor (const RenderSettings& settings) noexcept;

/** The stretch counts as 1 within FLT_EPSILON (relative) or FLT_MIN (absolute). */
bool isStretchOne (float stretch) noexcept;

/** True when the render changes nothing but the file: no stretch, pitch or reverse. */
bool isCopyShortcut (const RenderSettings& settings) noexcept;

/** The samples (frames x channels) a render of `frames` source frames holds
    at its peak: the source, the stretched result with its head-room, and,
    for sources wider than the engine's two channels, one pair's stretched
    output beside the result. An unchanged copy counts as source and result. */
juce::int64 samplesHeldByRender (juce::int64 frames, int channels, const RenderSettings& settings) noexcept;

/** Renders whole sounds with a stretcher of their own, for the matched copies
    of the library.

    Every file is written under a temporary name beside the output
    ("<name>.part-<unique>", which no lookup of rendered files matches), read
    back as WAV and checked for its length and size, and only then renamed
    over the output in one step. Any failure - a missing or unreadable
    source, a silent result, factors that are not finite, a source too long
    to hold, a full disk, a stop request - leaves nothing at the output path.

    Threads: one render at a time on one worker thread (never the audio or
    message thread); shouldStop may be set from any thread and is polled
    between blocks.
*/
class OfflineRenderer
{
public:
    using StopQuery = std::function<bool()>;

    OfflineRenderer();

    /** Reads the source, renders it and writes a 24-bit WAV at the source's
        rate and channel count. True when the output file is in place. An
        unchanged copy of an integer source is copied sample for sample. */
    bool renderToFile (const RenderSettings& settings, const juce::File& output, const StopQuery& shouldStop = {});

    /** The rendered audio of a whole source; 0 samples on any failure, for a
        silent result and when stopped. */
    juce::AudioBuffer<float> renderBuffer (juce::AudioFormatReader& reader, const RenderSettings& settings,
                                           const StopQuery& shouldStop = {});

    /** True when the source's header names a render beyond maxRenderSamples;
        reads only the header. False for a source that cannot be read (that
        fails as any render does). Any thread. */
    static bool isTooLarge (const RenderSettings& settings);

    /** Writes the buffer as a 24-bit WAV (rate from the reader) through a
        verified temporary file. False, and no file at `output`, on failure. */
    static bool writeWavFile (const juce::AudioBuffer<float>& buffer, const juce::File& output,
                              const juce::AudioFormatReader& reader, const RenderSettings& settings);

    /** The largest render accepted, in samples (frames x channels) held at
        its peak (samplesHeldByRender): 2^27 floats, 512 MiB, so that one
        render stays under 1 GiB with the engine's own buffers. A stereo
        source at stretch 1 may have 33.5 M frames (12.7 min at 44.1 kHz,
        11.6 min at 48 kHz); at stretch 8, 7.4 M frames (2.8 and 2.6 min).
        Larger renders are refused before the source is decoded. */
    static constexpr juce::int64 maxRenderSamples = juce::int64 (1) << 27;
    static constexpr int blockSize = 4096;

    TimeStretcher& getStretcher() noexcept { return stretcher; }

private:
    bool copyIntegerSamples (juce::AudioFormatReader& reader, const juce::File& output,
                             const RenderSettings& settings, const StopQuery& shouldStop);

    juce::AudioFormatManager formats;
    TimeStretcher stretcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineRenderer)
};
} // namespace plom::engine
