/*
 * Tests MPEG audio decoding. Mp3AudioFormat must open encoded sine files at several rates and
 * channel counts with exact length, pitch and level. It must also return the same samples from any
 * start position and refuse data that is not MPEG audio. registerPreviewFormats must add it to a
 * format manager beside the basic formats.
 */
#include "support/AudioFixtures.h"

#include "engine/Mp3AudioFormat.h"
#include "engine/PreviewAudioFormats.h"

#include <gtest/gtest.h>

using namespace plom::engine;

using namespace plom::test::audio;

namespace
{
// The stream copies the file and is handed to the format for deletion, so the returned reader owns
// what it reads from.
std::unique_ptr<juce::AudioFormatReader> openMp3 (const juce::MemoryBlock& file)
{
    Mp3AudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (new juce::MemoryInputStream (file, true), true));
}

struct Mp3Case
{
    double sampleRate;
    int channels;
};

class Mp3Decoding : public ::testing::TestWithParam<Mp3Case>
{};
} // namespace

TEST_P (Mp3Decoding, KeepsRateLengthPitchAndLevel)
{
    const auto [rate, channels] = GetParam();
    // At 44100 Hz this is 88323 frames, and the reader must report exactly that count.
    const int frames = (int) rate * 2 + 123; // not a whole number of MPEG frames
    const auto file = encode (FileKind::mp3, makeSine (1000.0, frames / rate, rate, channels), rate);

    auto reader = openMp3 (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ ((int) reader->numChannels, channels);
    EXPECT_EQ (reader->lengthInSamples, frames); // the encoder's delay and padding are removed

    juce::AudioBuffer<float> decoded (channels, frames);
    ASSERT_TRUE (reader->read (decoded.getArrayOfWritePointers(), channels, 0, frames));

    // Only the middle half is measured, away from both ends. At 44100 Hz that is 44161 frames
    // starting at frame 22080.
    const int from = frames / 4, count = frames / 2;
    for (int ch = 0; ch < channels; ++ch)
    {
        EXPECT_NEAR (measureFrequency (decoded.getReadPointer (ch, from), count, rate), 1000.0, 1.0);
        // The expected level is the RMS of a sine peaking at 0.5. That RMS is 0.354, about -9.03
        // dB, and the test allows 0.6 dB either way.
        EXPECT_NEAR (rmsDecibels (decoded.getReadPointer (ch, from), count), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.6); // lossy at low rates
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, Mp3Decoding,
                          ::testing::Values (Mp3Case { 44100.0, 2 }, Mp3Case { 48000.0, 1 }, Mp3Case { 22050.0, 2 }),
                          [] (const auto& testInfo) {
    return std::to_string ((int) testInfo.param.sampleRate) + "Hz_" + std::to_string (testInfo.param.channels) + "ch";
});

TEST (Mp3AudioFormat, ReadingFromAnywhereMatchesReadingInOrder)
{
    const double rate = 44100.0;
    const int frames = 44100;
    const auto file = encode (FileKind::mp3, makeSine (440.0, frames / rate, rate, 2), rate);
    auto reader = openMp3 (file);
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> whole (2, frames);
    ASSERT_TRUE (reader->read (whole.getArrayOfWritePointers(), 2, 0, frames));

    // Backwards and forwards jumps, one past the end.
    for (const int start : { 30000, 1152 * 3 + 17, 5, frames - 100 })
    {
        // The starts jump back after the full read, then forward, then near the beginning, then to
        // 100 frames before the end, so no read continues from the previous one.
        juce::AudioBuffer<float> part (2, 200);
        ASSERT_TRUE (reader->read (part.getArrayOfWritePointers(), 2, start, 200));
        // For the last start only 100 of the 200 frames exist, and the rest must read as silence.
        const int valid = juce::jmin (200, frames - start);
        for (int i = 0; i < valid; ++i)
            ASSERT_FLOAT_EQ (part.getSample (0, i), whole.getSample (0, start + i)) << "start " << start << " i " << i;
        for (int i = valid; i < 200; ++i)
            ASSERT_EQ (part.getSample (0, i), 0.0f);
    }
}

TEST (Mp3AudioFormat, RefusesDataThatIsNotMpegAudio)
{
    juce::Random random (42);
    juce::MemoryBlock noise (64 * 1024);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    const juce::MemoryBlock wav = encode (FileKind::wav, makeSine (1000.0, 0.1, 44100.0, 2), 44100.0);

    // Both random bytes and a valid WAV file must be refused, so being audio is not enough to be
    // accepted.
    for (const juce::MemoryBlock* data : std::initializer_list<const juce::MemoryBlock*> { &noise, &wav })
    {
        juce::MemoryInputStream stream (*data, false);
        Mp3AudioFormat format;
        // The stream lives on the stack and is passed with deletion on failure turned off.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (&stream, false));
        EXPECT_EQ (reader, nullptr);
        if (reader != nullptr)
            reader->input = nullptr; // not ours to delete
    }
}

TEST (PreviewAudioFormats, OfferMp3BesideTheBasicFormats)
{
    juce::AudioFormatManager manager;
    registerPreviewFormats (manager);

    for (const auto* ext : { ".wav", ".aiff", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (manager.findFormatForFileExtension (ext), nullptr) << ext;

    // Found by content, not by name.
    const auto mp3 = encode (FileKind::mp3, makeSine (1000.0, 0.2, 44100.0, 2), 44100.0);
    // No file name or extension is given, so the manager has to identify the format from the
    // stream's bytes.
    std::unique_ptr<juce::AudioFormatReader> reader (
        manager.createReaderFor (std::make_unique<juce::MemoryInputStream> (mp3, false)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "MP3 file");
}
