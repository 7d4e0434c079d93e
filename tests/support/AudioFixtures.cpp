/*
 * Builds in-memory audio files for tests. encode writes a buffer as 24-bit WAV, 24-bit FLAC or OGG
 * Vorbis through JUCE writers, or as 192 kbit/s MP3 through LAME with an Info frame in front.
 * Helpers give the extension for each kind and an RMS level in decibels. Another builds a bare
 * 44-byte PCM WAV header that claims any data size, whatever bytes follow it.
 */
#include "support/AudioFixtures.h"

#include <lame/lame.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace plom::test::audio
{
const char* extensionOf (FileKind kind)
{
    switch (kind)
    {
        case FileKind::wav:
            return "wav";
        case FileKind::flac:
            return "flac";
        case FileKind::ogg:
            return "ogg";
        case FileKind::mp3:
            return "mp3";
    }
    // Reached only for a value outside the four kinds, which gives an empty extension.
    return "";
}

namespace
{
juce::MemoryBlock writeWithJuce (juce::AudioFormat& format, const juce::AudioBuffer<float>& sound,
                                 double sampleRate, int bits, int qualityIndex)
{
    juce::MemoryBlock block;
    auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned) sound.getNumChannels(), bits, {}, qualityIndex));
    // If no writer is made, the unique_ptr still owns the stream and frees it; ownership is
    // released only after success.
    if (writer == nullptr)
        throw std::runtime_error ("no writer");
    stream.release(); // the writer owns it now

    writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
    // The writer finishes the file when it is destroyed, so the block is complete only after this
    // reset.
    writer.reset(); // finishes the file
    return block;
}

juce::MemoryBlock encodeMp3 (const juce::AudioBuffer<float>& sound, double sampleRate)
{
    auto* lame = lame_init();
    const auto channels = sound.getNumChannels();
    lame_set_in_samplerate (lame, (int) sampleRate);
    lame_set_out_samplerate (lame, (int) sampleRate);
    lame_set_num_channels (lame, channels);
    lame_set_mode (lame, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate (lame, 192);
    lame_set_quality (lame, 5);
    lame_set_bWriteVbrTag (lame, 1); // the "Info" frame that carries the exact length
    // If LAME rejects the settings, the encoder is closed before throwing so that it is not
    // leaked.
    if (lame_init_params (lame) < 0)
    {
        lame_close (lame);
        throw std::runtime_error ("lame refused the settings");
    }

    const auto frames = sound.getNumSamples();
    // Allows 1.25 bytes per frame plus 7200 for encoding and 16384 more for the flush, e.g. 96000
    // frames gives 127200 + 16384 = 143584 bytes.
    std::vector<unsigned char> out ((size_t) (1.25 * frames + 7200) + 16384);
    // A mono buffer passes its one channel as both inputs; the mode set above makes LAME encode it
    // as mono.
    const auto* right = channels > 1 ? sound.getReadPointer (1) : sound.getReadPointer (0);
    auto written = lame_encode_buffer_ieee_float (lame, sound.getReadPointer (0), right, frames,
                                                  out.data(), (int) out.size());
    if (written < 0)
        throw std::runtime_error ("lame failed");
    // The flush writes the remaining frames into the space after the encoded data.
    written += lame_encode_flush (lame, out.data() + written, (int) out.size() - written);

    unsigned char tag[4096];
    const auto tagSize = lame_get_lametag_frame (lame, tag, sizeof (tag));
    // With the VBR tag enabled, the first frame of the output is a placeholder. The finished tag
    // overwrites it only if LAME reports a size that fits the local buffer.
    if (tagSize > 0 && tagSize <= sizeof (tag))
        std::copy (tag, tag + tagSize, out.begin()); // replaces the empty first frame

    lame_close (lame);
    return { out.data(), (size_t) written };
}
} // namespace

juce::MemoryBlock encode (FileKind kind, const juce::AudioBuffer<float>& sound, double sampleRate)
{
    switch (kind)
    {
        case FileKind::wav:
        {
            juce::WavAudioFormat f;
            // The last two arguments set bit depth and the quality index that createWriterFor
            // receives; WAV uses 24 bits and index 0.
            return writeWithJuce (f, sound, sampleRate, 24, 0);
        }
        case FileKind::flac:
        {
            juce::FlacAudioFormat f;
            return writeWithJuce (f, sound, sampleRate, 24, 5);
        }
        case FileKind::ogg:
        {
            juce::OggVorbisAudioFormat f;
            return writeWithJuce (f, sound, sampleRate, 32, 8);
        }
        case FileKind::mp3:
            return encodeMp3 (sound, sampleRate);
    }
    return {};
}

double rmsDecibels (const float* samples, int count)
{
    // The tiny offset keeps the logarithm finite on silence, so an RMS of 0 gives about -6000 dB
    // rather than negative infinity.
    return 20.0 * std::log10 ((double) plom::test::rms (samples, count) + 1e-300);
}

juce::MemoryBlock wavHeaderClaiming (int channels, int sampleRate, int bitsPerSample, juce::uint32 dataBytes)
{
    // The number of bytes per frame, e.g. stereo at 16 bits gives 4.
    const auto blockAlign = channels * bitsPerSample / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size is 36 plus the data size, computed in 64 bits and capped at the 32-bit
    // maximum, so a dataBytes of 0xffffffff stays 0xffffffff instead of wrapping to 35.
    out.writeInt ((int) (juce::uint32) juce::jmin<juce::uint64> (36u + (juce::uint64) dataBytes, 0xffffffffu));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt (sampleRate);
    // The byte rate is the sample rate times the block size, multiplied in 64 bits and then cut to
    // 32.
    out.writeInt ((int) (juce::uint32) ((juce::uint64) (juce::uint32) sampleRate * (juce::uint64) (juce::uint32) blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    out.write ("data", 4);
    // The claimed size is written as given and need not match any data that the caller appends.
    out.writeInt ((int) dataBytes);
    return out.getMemoryBlock();
}
} // namespace plom::test::audio
