#include "support/AudioFixtures.h"

#include "engine/PreviewDecoder.h"
#include "engine/SampleRateConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace plom::engine;

using namespace plom::test::audio;

namespace
{
class DecodingEveryKind : public ::testing::TestWithParam<FileKind> {};

void writeLittleEndian (juce::MemoryBlock& block, size_t offset, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        block[offset + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

/** Where a chunk's body starts in a RIFF file. */
size_t chunkBody (const juce::MemoryBlock& file, const char* id)
{
    for (size_t i = 12; i + 8 <= file.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (file.getData()) + i, id, 4) == 0)
            return i + 8;
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

/** A 16-bit WAV file whose header fields are then altered by the caller. */
juce::MemoryBlock smallWav (int channels = 2)
{
    juce::WavAudioFormat wav;
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, (unsigned) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (makeSine (1000.0, 0.1, 44100.0, channels), 0, 4410);
    }
    return block;
}
} // namespace

TEST_P (DecodingEveryKind, ArrivesAtTheDeviceRateInTune)
{
    const auto kind = GetParam();
    const int frames = 44100 * 2;
    const auto file = encode (kind, makeSine (1000.0, frames / 44100.0, 44100.0, 2), 44100.0);

    const auto result = PreviewDecoder::decode (file, 48000.0);
    ASSERT_TRUE (result.ok()) << result.error;
    EXPECT_EQ (result.buffer.getNumChannels(), 2);
    EXPECT_EQ (result.buffer.getNumSamples(), SampleRateConversion::convertedLength (frames, 44100.0, 48000.0));

    const int from = 9600, count = 48000;
    EXPECT_NEAR (measureFrequency (result.buffer.getReadPointer (1, from), count, 48000.0), 1000.0, 1.0);
    EXPECT_NEAR (rmsDecibels (result.buffer.getReadPointer (0, from), count), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.3);
}

INSTANTIATE_TEST_SUITE_P (Formats, DecodingEveryKind,
                          ::testing::Values (FileKind::wav, FileKind::flac, FileKind::ogg, FileKind::mp3),
                          [] (const auto& testInfo) { return std::string (extensionOf (testInfo.param)); });

TEST (PreviewDecoder, ASoundAtTheDeviceRateKeepsItsSamplesAndChannels)
{
    const auto source = makeSine (440.0, 1.0, 48000.0, 1);
    const auto file = encode (FileKind::flac, source, 48000.0);

    const auto result = PreviewDecoder::decode (file, 48000.0);
    ASSERT_TRUE (result.ok()) << result.error;
    ASSERT_EQ (result.buffer.getNumChannels(), 1);
    ASSERT_EQ (result.buffer.getNumSamples(), 48000);
    for (int i = 0; i < 48000; ++i)
        ASSERT_NEAR (result.buffer.getSample (0, i), source.getSample (0, i), 1.0e-6f) << i; // 24-bit steps only
}

TEST (PreviewDecoder, RefusesUntrustedFilesItCannotPlaySafely)
{
    juce::Random random (7);
    juce::MemoryBlock noise (20000);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    auto corruptHeader = smallWav();
    corruptHeader.copyFrom ("JUNK", 8, 4); // "WAVE" gone

    auto zeroRate = smallWav();
    writeLittleEndian (zeroRate, chunkBody (zeroRate, "fmt ") + 4, 0, 4);

    auto absurdLength = smallWav();
    writeLittleEndian (absurdLength, chunkBody (absurdLength, "data") - 4, 0xfffffff0u, 4); // data chunk size

    auto noSamples = smallWav();
    const auto dataStart = chunkBody (noSamples, "data");
    writeLittleEndian (noSamples, dataStart - 4, 0, 4);
    noSamples.setSize (dataStart);

    struct Case { const char* name; juce::MemoryBlock data; PreviewDecoder::Limits limits; };
    PreviewDecoder::Limits tightBytes;
    tightBytes.maxBytes = 1000;
    PreviewDecoder::Limits stereoOnly;
    stereoOnly.maxChannels = 2;
    PreviewDecoder::Limits shortOnly;
    shortOnly.maxSeconds = 0.05;

    const Case cases[] = {
        { "empty", {}, {} },
        { "noise", noise, {} },
        { "corrupt header", corruptHeader, {} },
        { "0 Hz", zeroRate, {} },
        { "absurd length", absurdLength, {} },
        { "no samples", noSamples, {} },
        { "too many bytes", smallWav(), tightBytes },
        { "too many channels", smallWav (6), stereoOnly },
        { "too long", smallWav(), shortOnly },
    };

    for (const auto& c : cases)
    {
        const auto result = PreviewDecoder::decode (c.data, 48000.0, c.limits);
        EXPECT_FALSE (result.ok()) << c.name;
        EXPECT_EQ (result.buffer.getNumSamples(), 0) << c.name;
    }
}

TEST (PreviewDecoder, GivesUpWhenAskedToStop)
{
    const auto file = encode (FileKind::wav, makeSine (1000.0, 3.0, 44100.0, 2), 44100.0);
    int polls = 0;
    const auto result = PreviewDecoder::decode (file, 48000.0, {}, [&] { return ++polls > 1; });
    EXPECT_FALSE (result.ok());
    EXPECT_EQ (polls, 2);
}
