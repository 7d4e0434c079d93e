/*
 * Renders a source audio file into a 24-bit WAV. renderToFile opens the source and refuses any
 * render whose peak memory, as estimated by samplesHeldByRender, exceeds maxRenderSamples. It then
 * either copies integer samples block by block or renders a float buffer through the
 * TimeStretcher. Both paths write through writeVerified, which writes a uniquely named temporary
 * file, reads it back and renames it over the output only when it is complete. The factor helpers
 * derive pitch and stretch from the settings and are shared by the size check, the shortcut
 * decision and the render itself.
 */
#include "engine/OfflineRender.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

namespace plom::engine
{
namespace
{
constexpr int wavBitsPerSample = 24;
constexpr int outputStreamBufferBytes = 16384;
// Extra result frames the memory estimate allows on top of the stretched length, with more allowed
// when the stretch is 1.
constexpr int headroomWhenStretchIsOne = 96000;
constexpr int headroomWhenStretched = 48000;
constexpr int copyBlockFrames = 65536;
// The engine's channel count; wider sources are rendered in groups of this many.
constexpr int engineChannels = 2;
// The size of a plain PCM WAV header. A file smaller than its data plus this cannot hold every
// frame.
constexpr int wavHeaderBytes = 44;

bool stopRequested (const OfflineRenderer::StopQuery& shouldStop)
{
    // An empty query never asks for a stop.
    return shouldStop && shouldStop();
}

juce::StringPairArray metadataFor (const RenderSettings& settings)
{
    juce::StringPairArray metadata;
    metadata.set ("BeatsPerMinute", juce::String (settings.dawBpm, 1));
    metadata.set ("PLOMModifiedCacheKey", settings.cacheKey);
    metadata.set ("PLOMModifiedCacheHash", settings.cacheHash);
    return metadata;
}

juce::File temporaryFileFor (const juce::File& output)
{
    // A random 64-bit hex suffix, so two renders aimed at the same output never share a temporary
    // file.
    return output.getSiblingFile (output.getFileName() + ".part-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
}

/** The temporary file holds a complete WAV of the expected shape: the header
    says so and the bytes are on disk (a short final write leaves the header
    right but the file short). */
bool isCompleteWav (const juce::File& file, int channels, juce::int64 frames)
{
    // For example, 1000 stereo frames at 3 bytes each make 6000 data bytes, so the file must hold
    // at least 6044 bytes.
    const auto dataBytes = frames * channels * (wavBitsPerSample / 8);
    if (file.getSize() < dataBytes + wavHeaderBytes)
        return false;

    juce::WavAudioFormat wav;
    // Passing true makes the format delete the stream if opening fails, so nothing leaks on a bad
    // file.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr && reader->lengthInSamples == frames && (int) reader->numChannels == channels;
}

/** Writes through a temporary file, checks it and renames it over the
    output; on any failure nothing is left behind. */
bool writeVerified (const juce::File& output, double sampleRate, int channels, juce::int64 frames,
                    const RenderSettings& settings, const std::function<bool (juce::AudioFormatWriter&)>& writeBody)
{
    if (channels <= 0 || frames <= 0 || sampleRate <= 0.0)
        return false;

    const auto temporary = temporaryFileFor (output);
    bool written = false;

    {
        // When opening fails, the stream is reset first so that its handle is closed before the
        // file is deleted.
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, outputStreamBufferBytes);

        if (stream->failedToOpen())
        {
            stream.reset();
            temporary.deleteFile();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet (channels),
                                 wavBitsPerSample, metadataFor (settings), 0));

        if (writer != nullptr)
        {
            // The writer is destroyed at the end of this scope, which completes the WAV header and
            // closes the file before it is read back.
            stream.release(); // the writer owns it now
            written = writeBody (*writer) && writer->flush();
        }
        // Otherwise the stream is still ours and goes with this scope.
    }

    // Each failure, including a failed rename, deletes the temporary, so nothing of this render is
    // left behind.
    if (! written || ! isCompleteWav (temporary, channels, frames) || std::rename (temporary.getFullPathName().toRawUTF8(), output.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return false;
    }

    return true;
}

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Below half a 24-bit step a sample is written as 0: such frames are silence in the file.
constexpr float silentBelow = 0.5f / 8388608.0f;

void trimTrailingSilence (juce::AudioBuffer<float>& buffer)
{
    auto frames = buffer.getNumSamples();

    // Walks back from the last frame while every channel is below silentBelow. An all-silent
    // buffer ends with 0 frames, which renderToFile treats as a failure.
    while (frames > 0)
    {
        bool silent = true;
        for (int ch = 0; ch < buffer.getNumChannels() && silent; ++ch)
            silent = std::abs (buffer.getSample (ch, frames - 1)) < silentBelow;

        if (! silent)
            break;
        --frames;
    }

    // Keeps the existing content and avoids reallocating; only the frame count shrinks.
    buffer.setSize (buffer.getNumChannels(), frames, true, false, true);
}

void normaliseWhenClipping (juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));

    // Gain is only ever lowered: a peak of 1.25 gets a gain of 0.8, and quieter results stay
    // untouched.
    if (peak > 1.0f)
        buffer.applyGain (1.0f / peak);
}
} // namespace

//==============================================================================
int keyShiftSemitones (int sourceKeyIndex, int targetKeyIndex) noexcept
{
    const int remainder = (targetKeyIndex - sourceKeyIndex + 6) % 12; // truncating, sign of the dividend
    // Worked cases: source 0, target 11 gives (17 % 12) - 6 = -1. Source 11, target 0 gives -5 %
    // 12 = -5, then 7 - 6 = 1. Source 0, target 6 gives 0 - 6 = -6.
    return ((remainder + 12) % 12) - 6;
}

float pitchFactorFor (const RenderSettings& s) noexcept
{
    if (! s.pitchShift)
        return 1.0f;

    const auto keyShift = s.lockKey && s.sourceKeyIndex >= 0 ? keyShiftSemitones (s.sourceKeyIndex, s.targetKeyIndex) : 0;
    const auto semitones = s.transpose + (float) keyShift;
    // For example, transpose 12 gives 2.0 and transpose -12 gives 0.5.
    return std::pow (2.0f, semitones / 12.0f);
}

float stretchFactorFor (const RenderSettings& s) noexcept
{
    // For example, a 100 BPM source in a 120 BPM project gives 0.833, a shorter output, which
    // timestretchFactor then scales.
    const auto ratio = (s.timestretch && s.sourceBpm > 0.0f && s.dawBpm > 0.0f) ? s.sourceBpm / s.dawBpm : 1.0f;
    return ratio * s.timestretchFactor;
}

bool isStretchOne (float stretch) noexcept
{
    // JUCE 7.0.5 has no tolerance form of approximatelyEqual: the same test written out.
    const auto difference = std::abs (stretch - 1.0f);
    return difference <= FLT_MIN || difference <= FLT_EPSILON * juce::jmax (std::abs (stretch), 1.0f);
}

bool isCopyShortcut (const RenderSettings& settings) noexcept
{
    // A non-finite stretch is mapped to 0, so it never counts as 1 and never takes the shortcut.
    return isStretchOne (finiteOr (stretchFactorFor (settings), 0.0f)) && ! settings.pitchShift && ! settings.reverse;
}

juce::int64 samplesHeldByRender (juce::int64 frames, int channels, const RenderSettings& settings) noexcept
{
    if (frames <= 0 || channels <= 0)
        return 0;

    // In doubles: a lying header's length must not wrap around.
    const auto sourceSamples = (double) frames * channels;
    double held = 2.0 * sourceSamples;

    if (! isCopyShortcut (settings))
    {
        // Clamped to the engine's range, as the render itself does, so a huge or non-finite factor
        // is estimated the way it would actually be rendered.
        const auto stretch = juce::jlimit (TimeStretcher::lowestFactor, TimeStretcher::highestFactor, (double) finiteOr (stretchFactorFor (settings), 1.0f));
        const auto headroom = isStretchOne ((float) stretch) ? headroomWhenStretchIsOne : headroomWhenStretched;
        const auto resultFrames = std::ceil ((double) headroom + (double) frames * stretch);
        // Example: 1,000,000 stereo frames at stretch 1 with pitch give 1,096,000 result frames,
        // so 2,000,000 + 2,192,000 = 4,192,000 samples. A four-channel source adds another
        // 2,192,000 for one pair's output.
        held = sourceSamples + resultFrames * channels + (channels > engineChannels ? resultFrames * engineChannels : 0.0);
    }

    // Saturates rather than overflowing when the double exceeds the int64 range.
    return held >= (double) std::numeric_limits<juce::int64>::max() ? std::numeric_limits<juce::int64>::max() : (juce::int64) held;
}

//==============================================================================
OfflineRenderer::OfflineRenderer()
{
    formats.registerBasicFormats();
}

bool OfflineRenderer::renderToFile (const RenderSettings& settings, const juce::File& output, const StopQuery& shouldStop)
{
    // Relative paths are refused, and so is any path that does not name an existing file.
    const juce::File source (juce::File::isAbsolutePath (settings.sourcePath) ? juce::File (settings.sourcePath) : juce::File());

    if (source == juce::File() || ! source.existsAsFile())
        return false;

    if (! output.getParentDirectory().isDirectory())
        output.getParentDirectory().createDirectory(); // a failure shows as a failed write

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0)
        return false;

    // Refused before anything is decoded: the header's length decides.
    if (samplesHeldByRender (reader->lengthInSamples, (int) reader->numChannels, settings) > maxRenderSamples)
        return false;

    // An unchanged integer source is copied as integers: bit for bit at 24
    // bits, where the float path loses one step on most loud samples.
    if (isCopyShortcut (settings) && ! reader->usesFloatingPointData)
        return copyIntegerSamples (*reader, output, settings, shouldStop);

    const auto rendered = renderBuffer (*reader, settings, shouldStop);
    // The stop is checked again here, so a stop arriving after the render still prevents the
    // write.
    if (rendered.getNumSamples() < 1 || stopRequested (shouldStop))
        return false;

    return writeWavFile (rendered, output, *reader, settings);
}

bool OfflineRenderer::isTooLarge (const RenderSettings& settings)
{
    const juce::File source (juce::File::isAbsolutePath (settings.sourcePath) ? juce::File (settings.sourcePath) : juce::File());
    if (source == juce::File() || ! source.existsAsFile())
        return false;

    // The cache renders only WAV sources; this format manager is not the worker's.
    juce::WavAudioFormat wav;
    // Passing true deletes the stream when the header cannot be read, which leaves the function
    // returning false.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (source.createInputStream().release(), true));
    return reader != nullptr && samplesHeldByRender (reader->lengthInSamples, (int) reader->numChannels, settings) > maxRenderSamples;
}

bool OfflineRenderer::copyIntegerSamples (juce::AudioFormatReader& reader, const juce::File& output,
                                          const RenderSettings& settings, const StopQuery& shouldStop)
{
    const auto channels = (int) reader.numChannels;
    const auto frames = reader.lengthInSamples;

    return writeVerified (output, reader.sampleRate, channels, frames, settings, [&] (juce::AudioFormatWriter& writer) {
        // One block of ints, each channel a contiguous slice of copyBlockFrames; for stereo that
        // is 131072 ints.
        juce::HeapBlock<int> storage ((size_t) channels * copyBlockFrames);
        std::vector<int*> pointers ((size_t) channels + 1, nullptr); // null-terminated for write()

        for (int ch = 0; ch < channels; ++ch)
            pointers[(size_t) ch] = storage.get() + (size_t) ch * copyBlockFrames;

        for (juce::int64 pos = 0; pos < frames; pos += copyBlockFrames)
        {
            // Polled once per block, so a stop leaves the temporary file unfinished and
            // writeVerified deletes it.
            if (stopRequested (shouldStop))
                return false;

            // The last block is shorter: for 100000 frames the second block holds 34464.
            const auto n = (int) juce::jmin ((juce::int64) copyBlockFrames, frames - pos);
            if (! reader.read (pointers.data(), channels, pos, n, false))
                return false;

            if (! writer.write (const_cast<const int**> (pointers.data()), n))
                return false;
        }
        return true;
    });
}

juce::AudioBuffer<float> OfflineRenderer::renderBuffer (juce::AudioFormatReader& reader, const RenderSettings& settings,
                                                        const StopQuery& shouldStop)
{
    const auto channels = (int) reader.numChannels;
    const auto length = reader.lengthInSamples;

    // The guards are repeated here because renderBuffer is public. A length above INT_MAX cannot
    // fit in one AudioBuffer.
    if (channels <= 0 || length <= 0 || length > std::numeric_limits<int>::max() || samplesHeldByRender (length, channels, settings) > maxRenderSamples)
        return {};

    const auto pitch = pitchFactorFor (settings);
    const auto stretch = stretchFactorFor (settings);

    // Non-finite factors name no sound; the rest is held within the engine's range.
    if (! std::isfinite (pitch) || ! std::isfinite (stretch))
        return {};

    try
    {
        // The engine is prepared for at most two channels; wider sources reuse it pair by pair
        // below.
        stretcher.prepare (reader.sampleRate, juce::jmin (channels, engineChannels), blockSize);

        juce::AudioBuffer<float> source (channels, (int) length);
        if (! reader.read (&source, 0, (int) length, 0, true, true))
            return {};

        const auto stretchOne = isStretchOne (stretch);
        // Reached with an unchanged source only for float readers or direct callers; the decoded
        // buffer is returned as it is.
        if (stretchOne && ! settings.pitchShift && ! settings.reverse)
            return source;

        const auto heldStretch = (float) juce::jlimit (TimeStretcher::lowestFactor, TimeStretcher::highestFactor, (double) stretch);
        const auto heldPitch = (float) juce::jlimit (TimeStretcher::lowestFactor, TimeStretcher::highestFactor, (double) pitch);
        stretcher.setPitchFactor (heldPitch);
        // Exactly 1 when the stretch counts as 1, so tiny deviations do not make the engine
        // stretch.
        stretcher.setStretchFactor (stretchOne ? 1.0f : heldStretch);

        juce::AudioBuffer<float> result;

        if (stretchOne && heldPitch == 1.0f)
        {
            // Only reversed: the engine would change nothing but add its noise floor.
            result = std::move (source);
        }
        else
        {
            // The engine takes two channels at a time; wider sources go in pairs
            // (the engine treats channels apart anyway), each the same length.
            for (int first = 0; first < channels; first += engineChannels)
            {
                const auto count = juce::jmin (engineChannels, channels - first);
                // This buffer refers to the source's channel data without copying it.
                juce::AudioBuffer<float> group (source.getArrayOfWritePointers() + first, count, (int) length);
                juce::AudioBuffer<float> out;

                if (! stretcher.processOffline (group, out, shouldStop))
                    return {};

                // The engine's output is the result itself when one pair holds every channel.
                if (count == channels)
                {
                    result = std::move (out);
                    break;
                }

                // The result is sized by the first pair's output. Later pairs copy at most that
                // many frames in case their lengths differ.
                if (result.getNumChannels() == 0)
                    result.setSize (channels, out.getNumSamples());

                const auto frames = juce::jmin (out.getNumSamples(), result.getNumSamples());
                for (int ch = 0; ch < count; ++ch)
                    result.copyFrom (first + ch, 0, out, ch, 0, frames);
            }
        }

        normaliseWhenClipping (result);
        // Trimming follows normalising, so the silence threshold applies at the final gain.
        // Reversing comes last, so the trimmed tail is the forward sound's end.
        trimTrailingSilence (result);

        if (settings.reverse)
            result.reverse (0, result.getNumSamples());

        return result;
    }
    catch (const std::bad_alloc&)
    {
        // A failed allocation of the source or the result yields an empty buffer, which callers
        // treat as a failed render.
        return {};
    }
}

bool OfflineRenderer::writeWavFile (const juce::AudioBuffer<float>& buffer, const juce::File& output,
                                    const juce::AudioFormatReader& reader, const RenderSettings& settings)
{
    // The channel count and length come from the buffer, so the read-back check compares the file
    // with exactly what was rendered.
    return writeVerified (output, reader.sampleRate, buffer.getNumChannels(), buffer.getNumSamples(), settings,
                          [&buffer] (juce::AudioFormatWriter& writer) {
        return writer.writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    });
}
} // namespace plom::engine
