#pragma once

#include "support/TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** Sounds made by the tests, the files they are written to, and what a
    listener would measure in the result. */
namespace plom::test::audio
{
enum class FileKind
{
    wav,
    flac,
    ogg,
    mp3
};

const char* extensionOf (FileKind kind);

using plom::test::makeSine;
using plom::test::measureFrequency;

/** The sound written as a file of the given kind (24-bit WAV and FLAC, Ogg
    Vorbis at high quality, 192 kbit/s MP3 with a gapless length tag). */
juce::MemoryBlock encode (FileKind kind, const juce::AudioBuffer<float>& sound, double sampleRate);

/** A bare 44-byte PCM WAV header whose data chunk claims dataBytes, with no
    sample behind it: what a hostile server sends. */
juce::MemoryBlock wavHeaderClaiming (int channels, int sampleRate, int bitsPerSample, juce::uint32 dataBytes);

/** RMS level in decibels full scale, with no floor (stopbands are measured). */
double rmsDecibels (const float* samples, int count);
} // namespace plom::test::audio
