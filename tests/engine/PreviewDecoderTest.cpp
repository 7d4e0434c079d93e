/*
 * Tests PreviewDecoder::decode, which takes an encoded file in memory and a device rate, and gives
 * back a result with ok(), an error string and a buffer at that rate. The tests check decoding of
 * WAV, FLAC, Ogg and MP3 and the resampling to the device rate. Damaged or oversized files are
 * refused, including files whose headers claim more audio than their bytes hold; to build these,
 * helpers rewrite fields of real WAV, AIFF, FLAC and Ogg files. Further cases cover the Limits
 * struct, its budget of decoded bytes, and a stop callback that is polled during decoding.
 */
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
class DecodingEveryKind : public ::testing::TestWithParam<FileKind>
{};

// Writes the low `bytes` bytes of value, least significant first, as WAV headers store their
// fields.
void writeLittleEndian (juce::MemoryBlock& block, size_t offset, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        block[offset + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

/** Where a chunk's body starts in a RIFF file. */
size_t chunkBody (const juce::MemoryBlock& file, const char* id)
{
    // Starts after the 12-byte RIFF header (RIFF, size, WAVE) and returns the first offset where
    // the 4-byte id matches, plus 8 to skip the chunk's id and size. If the id is absent, the test
    // fails and 0 is returned.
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
        // The writer takes ownership of the stream; the inner scope destroys both before the block
        // is returned.
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, (unsigned) channels, 16, {}, 0));
        // 4410 frames, 0.1 s at 44.1 kHz.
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
    // The decoded length must equal exactly what SampleRateConversion computes for 2 s converted
    // from 44.1 kHz to 48 kHz.
    EXPECT_EQ (result.buffer.getNumSamples(), SampleRateConversion::convertedLength (frames, 44100.0, 48000.0));

    // Measures one second starting 0.2 s in.
    const int from = 9600, count = 48000;
    EXPECT_NEAR (measureFrequency (result.buffer.getReadPointer (1, from), count, 48000.0), 1000.0, 1.0);
    // A 0.5-amplitude sine has an RMS of 0.5/sqrt(2), about -9.03 dB.
    EXPECT_NEAR (rmsDecibels (result.buffer.getReadPointer (0, from), count), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.3);
}

INSTANTIATE_TEST_SUITE_P (Formats, DecodingEveryKind,
                          ::testing::Values (FileKind::wav, FileKind::flac, FileKind::ogg, FileKind::mp3),
                          [] (const auto& testInfo) {
    return std::string (extensionOf (testInfo.param));
});

TEST (PreviewDecoder, ASoundAtTheDeviceRateKeepsItsSamplesAndChannels)
{
    const auto source = makeSine (440.0, 1.0, 48000.0, 1);
    const auto file = encode (FileKind::flac, source, 48000.0);

    const auto result = PreviewDecoder::decode (file, 48000.0);
    ASSERT_TRUE (result.ok()) << result.error;
    ASSERT_EQ (result.buffer.getNumChannels(), 1);
    // At matching rates no conversion happens: one second stays 48000 frames.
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
    // Overwrites bytes 8 to 11, where the RIFF form type is stored.
    corruptHeader.copyFrom ("JUNK", 8, 4); // "WAVE" gone

    auto zeroRate = smallWav();
    // Four bytes into the fmt body is the sample rate field, which is set to 0.
    writeLittleEndian (zeroRate, chunkBody (zeroRate, "fmt ") + 4, 0, 4);

    auto absurdLength = smallWav();
    // The size field sits in the 4 bytes just before the data chunk's body.
    writeLittleEndian (absurdLength, chunkBody (absurdLength, "data") - 4, 0xfffffff0u, 4); // data chunk size

    auto noSamples = smallWav();
    const auto dataStart = chunkBody (noSamples, "data");
    writeLittleEndian (noSamples, dataStart - 4, 0, 4);
    // The data size is set to 0 and the file is cut off where the samples would begin.
    noSamples.setSize (dataStart);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        PreviewDecoder::Limits limits;
    };
    PreviewDecoder::Limits tightBytes;
    // A 1000-byte cap, while smallWav yields over 17 KB.
    tightBytes.maxBytes = 1000;
    PreviewDecoder::Limits stereoOnly;
    stereoOnly.maxChannels = 2;
    PreviewDecoder::Limits shortOnly;
    // A cap of 0.05 s, shorter than smallWav's 0.1 s.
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
    const auto result = PreviewDecoder::decode (file, 48000.0, {}, [&] {
        // The second poll asks to stop, so the decode must stop there: exactly two polls, and no
        // result.
        return ++polls > 1;
    });
    EXPECT_FALSE (result.ok());
    EXPECT_EQ (polls, 2);
}

namespace
{
void writeBigEndian (juce::MemoryBlock& block, size_t offset, juce::uint32 value)
{
    // Most significant byte first, as FLAC and AIFF store their fields.
    for (int i = 0; i < 4; ++i)
        block[offset + (size_t) i] = (char) ((value >> (8 * (3 - i))) & 0xff);
}

/** The STREAMINFO total-samples field of a FLAC file, rewritten. */
void claimFlacFrames (juce::MemoryBlock& file, juce::uint32 frames)
{
    ASSERT_EQ (std::memcmp (file.getData(), "fLaC", 4), 0);
    // STREAMINFO's total-samples field is 36 bits wide. Its top 4 bits are the low nibble of byte
    // 21, which is cleared so that bytes 22 to 25 alone give the count; the high nibble belongs to
    // the field before it and is kept.
    file[21] = (char) (file[21] & 0xf0); // the field's top 4 bits
    writeBigEndian (file, 22, frames);
}

// The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, starting at 0, fed most significant
// bit first with no reflection.
juce::uint32 oggCrc (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** The granule position of an Ogg file's last page rewritten, with a valid
    checksum, so the stream claims that many frames. */
void claimOggFrames (juce::MemoryBlock& file, juce::uint64 frames)
{
    auto* bytes = static_cast<juce::uint8*> (file.getData());
    size_t last = 0;
    // Finds the last page whose 27-byte header fits in the file.
    for (size_t i = 0; i + 27 <= file.getSize(); ++i)
        if (std::memcmp (bytes + i, "OggS", 4) == 0)
            last = i;

    // The granule position is 8 little-endian bytes at offset 6 of the page header.
    for (int i = 0; i < 8; ++i)
        bytes[last + 6 + (size_t) i] = (juce::uint8) ((frames >> (8 * i)) & 0xff);

    // A page is its 27-byte header, one lacing byte for each segment (the count is at offset 26),
    // and the sum of those lacing values.
    size_t pageSize = 27 + bytes[last + 26];
    for (int i = 0; i < bytes[last + 26]; ++i)
        pageSize += bytes[last + 27 + (size_t) i];
    ASSERT_EQ (last + pageSize, file.getSize());

    // The checksum is computed with its own field zeroed, so the field is cleared first and then
    // filled with the result.
    writeLittleEndian (file, last + 22, 0, 4);
    writeLittleEndian (file, last + 22, oggCrc (bytes + last, pageSize), 4);
}

juce::AudioBuffer<float> silence (int channels, double seconds, double rate)
{
    juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
    b.clear();
    return b;
}
} // namespace

TEST (PreviewDecoder, LengthsClaimedBeyondTheBytesPresentAreRefused)
{
    // A real WAV whose data chunk claims one frame more than the whole file.
    auto oneFrameLonger = smallWav();
    // Stereo 16-bit frames take 4 bytes each, so a size of (file size / 4 + 1) frames claims one
    // frame more than the whole file could hold.
    writeLittleEndian (oneFrameLonger, chunkBody (oneFrameLonger, "data") - 4,
                       (juce::uint32) (oneFrameLonger.getSize() / 4 + 1) * 4, 4);

    // A real AIFF whose COMM and SSND chunks both claim 599 s.
    juce::MemoryBlock longAiff;
    {
        juce::AiffAudioFormat aiff;
        auto* stream = new juce::MemoryOutputStream (longAiff, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (stream, 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (makeSine (1000.0, 0.1, 44100.0, 2), 0, 4410);
    }
    // The COMM body starts with a 2-byte channel count, followed by the frame count that is
    // rewritten here.
    writeBigEndian (longAiff, chunkBody (longAiff, "COMM") + 2, 599u * 44100u);
    // The SSND size covers its 8 bytes of offset and block size plus the claimed stereo 16-bit
    // samples.
    writeBigEndian (longAiff, chunkBody (longAiff, "SSND") - 4, 8u + 599u * 44100u * 4u);

    // Compressed files claiming 599 s in a few kilobytes. (The Ogg stream
    // needs more than one page of sound, or the decoder sees through it.)
    auto longFlac = encode (FileKind::flac, makeSine (1000.0, 0.02, 44100.0, 2), 44100.0);
    claimFlacFrames (longFlac, 599u * 44100u);
    auto longOgg = encode (FileKind::ogg, makeSine (1000.0, 2.0, 44100.0, 2), 44100.0);
    claimOggFrames (longOgg, 599u * 44100u);

    // The 17 GB claim with a megabyte of real bytes behind it: still far short.
    auto claimWithSomeBytes = wavHeaderClaiming (8, 1'000'000, 8, 0xffffffffu);
    // Adds 1 MB of zero bytes after the header.
    claimWithSomeBytes.setSize (claimWithSomeBytes.getSize() + (1 << 20), true);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };
    const Case cases[] = {
        // 460 MB of 16-bit samples claimed, 920 MB as floats, in 44 bytes.
        { "8 ch x 599 s header", wavHeaderClaiming (8, 48000, 16, 8u * 2u * 599u * 48000u) },
        // 537 M frames of 8 channels: 17 GB as floats.
        { "17 GB header", wavHeaderClaiming (8, 1'000'000, 8, 0xffffffffu) },
        { "17 GB header and 1 MB", claimWithSomeBytes },
        { "mono 16-bit, 10 minutes", wavHeaderClaiming (1, 48000, 16, 2u * 599u * 48000u) },
        { "24-bit stereo, 10 s", wavHeaderClaiming (2, 96000, 24, 6u * 10u * 96000u) },
        { "one frame longer than the file", oneFrameLonger },
        { "AIFF claiming 599 s", longAiff },
        { "FLAC claiming 599 s", longFlac },
        { "Ogg claiming 599 s", longOgg },
    };

    for (const auto& c : cases)
    {
        // Refused on what the header claims, before anything is decoded.
        const auto result = PreviewDecoder::decode (c.data, 48000.0);
        EXPECT_FALSE (result.ok()) << c.name;
        EXPECT_EQ (result.buffer.getNumSamples(), 0) << c.name;
        // Each refusal must report the claim itself: the error starts with "claims".
        EXPECT_TRUE (result.error.startsWith ("claims")) << c.name << ": " << result.error;
    }
}

TEST (PreviewDecoder, HonestFilesOfSilenceStillDecode)
{
    // Silence is what compresses best: a file of nothing else is the honest
    // file closest to a lying one.
    for (const auto kind : { FileKind::wav, FileKind::flac, FileKind::ogg, FileKind::mp3 })
    {
        // Eight seconds of stereo silence in each format, decoded at its own rate: 352800 frames,
        // within 2.
        const auto file = encode (kind, silence (2, 8.0, 44100.0), 44100.0);
        const auto result = PreviewDecoder::decode (file, 44100.0);
        ASSERT_TRUE (result.ok()) << extensionOf (kind) << ": " << result.error << " (" << file.getSize() << " bytes)";
        EXPECT_NEAR (result.buffer.getNumSamples(), 8 * 44100, 2) << extensionOf (kind);
        EXPECT_EQ (result.buffer.getMagnitude (0, result.buffer.getNumSamples()), 0.0f) << extensionOf (kind);
    }
}

TEST (PreviewDecoder, NoSoundIsDecodedBeyondItsSampleBudget)
{
    // One second of stereo at 44.1 kHz is 352,800 bytes of floats, about
    // 384,000 at 48 kHz; an 8 kHz mono second grows sixfold to 192,000 bytes.
    const auto stereo = encode (FileKind::wav, makeSine (1000.0, 1.0, 44100.0, 2), 44100.0);
    const auto lowRate = encode (FileKind::wav, makeSine (1000.0, 1.0, 8000.0, 1), 8000.0);
    // The stereo second's exact size in floats after conversion to 48 kHz, so the cases can test
    // the budget to the byte.
    const auto converted = (size_t) SampleRateConversion::convertedLength (44100, 44100.0, 48000.0) * 2 * sizeof (float);

    struct Case
    {
        const char* name;
        const juce::MemoryBlock& data;
        double target;
        size_t budget;
        bool ok;
    };
    // 352800 is 44100 frames x 2 channels x 4 bytes. The mono 8 kHz second becomes 48000 frames x
    // 4 bytes = 192000 at 48 kHz, so a budget of 100000 fails even though the source itself is
    // smaller. A budget of 0 refuses everything.
    const Case cases[] = {
        { "converted size fits exactly", stereo, 48000.0, converted, true },
        { "converted size one byte over", stereo, 48000.0, converted - 1, false },
        { "own rate fits", stereo, 44100.0, 352800, true },
        { "own rate one byte over", stereo, 44100.0, 352799, false },
        { "upsampled beyond", lowRate, 48000.0, 100000, false },
        { "upsampled within", lowRate, 48000.0, 192000, true },
        { "no budget at all", stereo, 48000.0, 0, false },
    };

    for (const auto& c : cases)
    {
        PreviewDecoder::Limits limits;
        limits.maxDecodedBytes = c.budget;
        const auto result = PreviewDecoder::decode (c.data, c.target, limits);
        EXPECT_EQ (result.ok(), c.ok) << c.name << ": " << result.error;
        EXPECT_EQ (result.buffer.getNumSamples() > 0, c.ok) << c.name;
    }

    // By default one sound may take the whole cache, never more.
    EXPECT_EQ (PreviewDecoder::Limits().maxDecodedBytes, DecodedSampleCache::defaultByteBudget);
}
