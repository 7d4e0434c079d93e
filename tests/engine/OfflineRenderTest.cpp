/*
 * Tests the offline renderer in two layers. The first is the pure functions that turn
 * RenderSettings into a key shift, a pitch factor, a stretch factor and a sample count. The second
 * is whole renders of WAV files written on the fly into a temporary folder for each test. Each
 * render test writes a source with JUCE's WAV writer, renders it through renderToFile or
 * renderBuffer with settings from settingsFor, then reads the result back to check its length,
 * frequency, level, bit depth or exact integer samples. Failure tests also require that nothing is
 * left at the output path and no file containing .part- remains beside it.
 */
#include "engine/OfflineRender.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plom::test
{
namespace
{
using engine::OfflineRenderer;
using engine::RenderSettings;

// Used both as the source rate and to turn seconds into frames in the expectations: 48000 frames
// is one second.
constexpr double rate = 48000.0;

/** Writes a WAV with JUCE's writer at the given bit depth (32 = float). */
juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& sound, int bits, double sampleRate = rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The stream starts out owned here, so it is deleted if no writer is created.
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) sound.getNumChannels(), bits, {}, 0));
    EXPECT_NE (writer, nullptr);
    // The writer created above takes ownership of the stream, so the unique_ptr must let go of it
    // or the stream would be deleted twice.
    stream.release();
    writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
    return file;
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // deleteStreamIfOpeningFails is true, so the released input stream is freed when the file is
    // not a readable WAV; the caller then gets a null reader.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

juce::AudioBuffer<float> readAll (const juce::File& file)
{
    auto reader = openWav (file);
    // Sized from the header's channel count and length, so one read from frame 0 fills the whole
    // buffer.
    juce::AudioBuffer<float> out ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
    return out;
}

/** The 32-bit integer samples as JUCE's readers give them (left-justified). */
std::vector<int> readInts (const juce::File& file, int channel)
{
    auto reader = openWav (file);
    // Only the requested channel gets a destination; the null pointers make the reader skip the
    // others, and false stops it copying data into them.
    std::vector<int> data ((size_t) reader->lengthInSamples);
    std::vector<int*> pointers ((size_t) reader->numChannels, nullptr);
    pointers[(size_t) channel] = data.data();
    // The integer overload is used so that sources and results can be compared bit for bit, not
    // through floats.
    reader->read (pointers.data(), (int) reader->numChannels, 0, (int) data.size(), false);
    return data;
}

RenderSettings settingsFor (const juce::File& source)
{
    RenderSettings s;
    s.sourcePath = source.getFullPathName();
    // The hash matches the suffix in the fixture's output file name.
    s.cacheKey = "key";
    s.cacheHash = "0123456789ab";
    return s;
}

bool leftoverTemporaries (const juce::File& folder)
{
    // Non-recursive: only files directly in the folder are checked, which is where the failure
    // tests look.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().contains (".part-"))
            return true;
    return false;
}
} // namespace

TEST (OfflineRenderMath, KeyShiftTakesTheShorterWayAndSixGoesDown)
{
    struct Case
    {
        int source, target, expected;
    };
    // Each case is a source key, a target key and the expected shift. A raw difference of 11
    // becomes -1, a difference of 6 goes down as -6, a difference of 7 from 3 to 10 becomes -5,
    // and a difference of -7 from 9 to 2 becomes +5.
    const Case cases[] = { { 0, 11, -1 }, { 0, 6, -6 }, { 11, 0, 1 }, { 5, 5, 0 }, { 3, 10, -5 }, { 9, 2, 5 }, { -1, 0, 1 }, { 0, 5, 5 } };

    for (const auto& c : cases)
        EXPECT_EQ (engine::keyShiftSemitones (c.source, c.target), c.expected) << c.source << " -> " << c.target;

    // Every pair, including source -1, must give a shift within -6 to +5, a range of 12 values.
    for (int s = -1; s < 12; ++s)
        for (int t = 0; t < 12; ++t)
        {
            const auto shift = engine::keyShiftSemitones (s, t);
            EXPECT_GE (shift, -6);
            EXPECT_LE (shift, 5);
        }
}

TEST (OfflineRenderMath, PitchFactorCombinesTransposeAndKeyLock)
{
    RenderSettings s;
    s.sourceKeyIndex = 0;
    s.targetKeyIndex = 11;
    s.lockKey = true;

    // With pitchShift off, neither the key lock nor the transpose changes the factor.
    EXPECT_FLOAT_EQ (engine::pitchFactorFor (s), 1.0f) << "pitch shift off: no change whatever the key says";

    s.pitchShift = true;
    // Key 0 to key 11 is a shift of -1 semitone, so the factor is 2^(-1/12).
    EXPECT_NEAR (engine::pitchFactorFor (s), std::pow (2.0, -1.0 / 12.0), 1e-6);

    s.transpose = 3.0f;
    // The transpose adds to the key shift: 3 + (-1) = 2 semitones.
    EXPECT_NEAR (engine::pitchFactorFor (s), std::pow (2.0, 2.0 / 12.0), 1e-6);

    s.lockKey = false;
    // With the lock off, only the transpose of 3 semitones remains.
    EXPECT_NEAR (engine::pitchFactorFor (s), std::pow (2.0, 3.0 / 12.0), 1e-6);
}

TEST (OfflineRenderMath, KeyLockLeavesASourceWithoutAKeyWhereItIs)
{
    struct Case
    {
        int sourceKey, targetKey;
        bool lockKey;
        float transpose, expectedSemitones;
    };
    // A negative source key (-1 or -7) gets no key shift, so only the transpose counts. The last
    // case is key 3 to key 10: 7 up becomes -5, plus a transpose of 1, gives -4.
    const Case cases[] = {
        { -1, 0, true, 0.0f, 0.0f }, // once shifted as if it were G#: +4
        { -1, 6, true, 2.0f, 2.0f }, // the transpose still applies
        { -1, 0, false, -3.0f, -3.0f },
        { -7, 0, true, 0.0f, 0.0f },
        { 8, 0, true, 0.0f, 4.0f }, // a real G# is shifted
        { 3, 10, true, 1.0f, -4.0f },
    };

    for (const auto& c : cases)
    {
        RenderSettings s;
        s.pitchShift = true;
        s.sourceKeyIndex = c.sourceKey;
        s.targetKeyIndex = c.targetKey;
        s.lockKey = c.lockKey;
        s.transpose = c.transpose;
        EXPECT_NEAR (engine::pitchFactorFor (s), std::pow (2.0, c.expectedSemitones / 12.0), 1e-6) << c.sourceKey << " -> " << c.targetKey;
    }
}

TEST (OfflineRenderMath, SamplesHeldByARenderAndItsLimit)
{
    // A count of float samples, not of bytes.
    constexpr auto limit = OfflineRenderer::maxRenderSamples;
    RenderSettings copy, pitched, stretched8, wide;
    pitched.pitchShift = true;
    stretched8.timestretchFactor = 8.0f;
    wide.timestretchFactor = 2.0f;

    struct Case
    {
        const char* what;
        juce::int64 frames;
        int channels;
        const RenderSettings& settings;
        juce::int64 expected;
    };
    // Worked against the expectations: a copy holds the source and the result, 2 x 2000. Pitch
    // adds 96000 frames of head-room to each output channel: 2000 + 2 x (1000 + 96000). Stretch 8
    // holds 8000 output frames plus 48000: 1000 + 56000. Six channels at stretch 2 hold the
    // source, six outputs of 2000 + 48000, and one more pair of them. Zero frames or zero channels
    // hold nothing. The oversized case saturates at the int64 maximum instead of wrapping.
    const Case cases[] = {
        { "copy: source and result", 1000, 2, copy, 4000 },
        { "pitch: head-room 96000", 1000, 2, pitched, 2000 + 2 * 97000 },
        { "stretch 8: head-room 48000", 1000, 1, stretched8, 1000 + 56000 },
        { "six channels: a pair's output beside the result", 1000, 6, wide, 6000 + 6 * 50000 + 2 * 50000 },
        { "nothing", 0, 2, pitched, 0 },
        { "no channels", 1000, 0, pitched, 0 },
        { "a lying length does not wrap", std::numeric_limits<juce::int64>::max() / 2, 64, stretched8, std::numeric_limits<juce::int64>::max() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (engine::samplesHeldByRender (c.frames, c.channels, c.settings), c.expected) << c.what;

    // The stated largest renders: stereo at stretch 1 and 8 fit, one frame more does not.
    for (const auto* settings : { &pitched, &stretched8 })
    {
        juce::int64 frames = 0;
        // Builds the largest frame count below 2^31 that fits the limit one bit at a time, from
        // 2^30 down to 1. This works because the held count grows with the frame count.
        for (auto step = juce::int64 (1) << 30; step > 0; step /= 2)
            if (engine::samplesHeldByRender (frames + step, 2, *settings) <= limit)
                frames += step;

        EXPECT_GT (frames, settings == &pitched ? 33'000'000 : 7'400'000);
        // The frame found must be the exact edge: one frame more no longer fits.
        EXPECT_GT (engine::samplesHeldByRender (frames + 1, 2, *settings), limit);
    }
}

TEST (OfflineRenderMath, StretchFollowsTheTempoOnlyWhenBothTemposAreKnown)
{
    struct Case
    {
        bool timestretch;
        float sourceBpm, dawBpm, factor, expected;
    };
    // When timestretch is on and both tempos are positive, the factor is multiplied by sourceBpm /
    // dawBpm: 120/60 x 1 = 2, and 90/180 x 2 = 1. An unknown source tempo (-1), a DAW tempo of 0,
    // or timestretch off leaves the factor unchanged.
    const Case cases[] = {
        { true, 120.0f, 60.0f, 1.0f, 2.0f },
        { true, -1.0f, 60.0f, 1.5f, 1.5f },
        { false, 120.0f, 60.0f, 1.25f, 1.25f },
        { true, 120.0f, 0.0f, 1.0f, 1.0f },
        { true, 90.0f, 180.0f, 2.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        RenderSettings s;
        s.timestretch = c.timestretch;
        s.sourceBpm = c.sourceBpm;
        s.dawBpm = c.dawBpm;
        s.timestretchFactor = c.factor;
        EXPECT_FLOAT_EQ (engine::stretchFactorFor (s), c.expected);
    }

    EXPECT_TRUE (engine::isStretchOne (1.0f));
    EXPECT_TRUE (engine::isStretchOne (1.0f + 1e-8f));
    // A difference of 0.001 already counts as a real stretch.
    EXPECT_FALSE (engine::isStretchOne (1.001f));
}

//==============================================================================
class OfflineRenderTest : public ::testing::Test
{
protected:
    // A fresh folder for each test. The output sits in a Processed subfolder, and its name ends in
    // the hash from settingsFor.
    juce::File folder = makeTempFolder ("render");
    juce::File output = folder.getChildFile ("Processed").getChildFile ("out__plommod_0123456789ab.wav");
    OfflineRenderer renderer;
};

TEST_F (OfflineRenderTest, CopyShortcutKeepsEveryIntegerSampleRateAndChannelCount)
{
    struct Case
    {
        int bits, channels;
        double sampleRate;
    };
    // Bit depths of 16 and 24, one to six channels, and four sample rates. Each case must come out
    // as 24 bits with the same rate, length and left-justified integer samples as its source.
    const Case cases[] = { { 16, 1, 44100.0 }, { 24, 2, 48000.0 }, { 24, 6, 96000.0 }, { 16, 2, 22050.0 } };

    for (const auto& c : cases)
    {
        // Loud and with trailing silence: the float path would lose a step on most samples.
        auto sound = makeSine (997.0, 0.25, c.sampleRate, c.channels, 0.95f);
        // Keeps the existing samples and zeroes the 4800 added frames, 0.1 s at 48 kHz.
        sound.setSize (c.channels, sound.getNumSamples() + 4800, true, true);
        const auto source = writeWav (folder.getChildFile ("src.wav"), sound, c.bits, c.sampleRate);

        // Cleared for each case, so a file left by the previous case cannot pass the checks.
        output.deleteFile();
        ASSERT_TRUE (renderer.renderToFile (settingsFor (source), output)) << c.bits << " bits, " << c.channels << " channels";

        auto in = openWav (source);
        auto out = openWav (output);
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (out->bitsPerSample, 24u);
        EXPECT_EQ ((int) out->numChannels, c.channels);
        EXPECT_EQ (out->sampleRate, c.sampleRate);
        EXPECT_EQ (out->lengthInSamples, in->lengthInSamples);

        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (readInts (output, ch), readInts (source, ch)) << "channel " << ch;
    }
}

TEST_F (OfflineRenderTest, FloatSourceCopyStaysWithinOneStep)
{
    auto sound = makeSine (440.0, 0.2, rate, 2, 0.9f);
    const auto source = writeWav (folder.getChildFile ("float.wav"), sound, 32);

    ASSERT_TRUE (renderer.renderToFile (settingsFor (source), output));
    const auto out = readAll (output);
    ASSERT_EQ (out.getNumSamples(), sound.getNumSamples());

    // 2^-23 is one step of a 24-bit sample at full scale; float sources may differ by up to 1.5
    // such steps after the round trip into a 24-bit file.
    const auto step = 1.0f / 8388608.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (ch, i), sound.getSample (ch, i), 1.5f * step);
}

TEST_F (OfflineRenderTest, TempoMatchDoublesTheLengthAndKeepsThePitch)
{
    const auto source = writeWav (folder.getChildFile ("sine.wav"), makeSine (1000.0, 1.0, rate, 2, 0.5f), 24);

    auto s = settingsFor (source);
    s.timestretch = true;
    s.sourceBpm = 120.0f;
    s.dawBpm = 60.0f;

    ASSERT_TRUE (renderer.renderToFile (s, output));
    const auto out = readAll (output);

    // 120 to 60 BPM gives a factor of 2, so one second of source must become 96000 frames, within
    // 1%.
    EXPECT_NEAR (out.getNumSamples(), 2.0 * rate, 0.01 * 2.0 * rate);
    // The first and last 4800 frames (0.1 s each) are left out of the frequency measurement, so
    // 9600 frames fewer are measured.
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 4800), out.getNumSamples() - 9600, rate), 1000.0, 10.0);
}

TEST_F (OfflineRenderTest, TwelveSemitonesUpDoublesTheFrequencyAtTheSameLength)
{
    const auto source = writeWav (folder.getChildFile ("sine.wav"), makeSine (1000.0, 1.0, rate, 1, 0.5f), 24);

    auto s = settingsFor (source);
    s.pitchShift = true;
    // A factor of 2^(12/12) = 2 with no stretch: the frequency doubles and the length stays at one
    // second.
    s.transpose = 12.0f;

    ASSERT_TRUE (renderer.renderToFile (s, output));
    const auto out = readAll (output);

    EXPECT_NEAR (out.getNumSamples(), rate, 0.01 * rate);
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 4800), out.getNumSamples() - 9600, rate), 2000.0, 20.0);
}

TEST_F (OfflineRenderTest, SixChannelSourceKeepsEveryChannelWhenStretched)
{
    const auto source = writeWav (folder.getChildFile ("six.wav"), makeSine (500.0, 0.5, rate, 6, 0.5f), 24);

    auto s = settingsFor (source);
    // A factor set without the timestretch flag still applies, because stretchFactorFor passes it
    // through unchanged.
    s.timestretchFactor = 1.5f;

    ASSERT_TRUE (renderer.renderToFile (s, output));
    const auto out = readAll (output);

    EXPECT_EQ (out.getNumChannels(), 6);
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_GT (rms (out.getReadPointer (ch), out.getNumSamples()), 0.1f) << "channel " << ch;
}

TEST_F (OfflineRenderTest, LoudResultIsNormalisedToFullScale)
{
    // An amplitude of 1.5 only survives in a 32-bit float file, which is why the source is written
    // with 32 bits.
    auto sound = makeSine (300.0, 0.5, rate, 2, 1.5f);
    const auto source = writeWav (folder.getChildFile ("loud.wav"), sound, 32);

    auto s = settingsFor (source);
    s.pitchShift = true; // factor 1, but through the stretcher

    const auto reader = openWav (source);
    // renderBuffer takes an open reader and returns the samples without writing a file, so the
    // peak is measured before any conversion to integers.
    const auto rendered = renderer.renderBuffer (*reader, s);
    ASSERT_GT (rendered.getNumSamples(), 0);

    float peak = 0.0f;
    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
        peak = juce::jmax (peak, rendered.getMagnitude (ch, 0, rendered.getNumSamples()));
    EXPECT_NEAR (peak, 1.0f, 1e-4f);
}

TEST_F (OfflineRenderTest, ReverseTrimsTrailingSilenceFirst)
{
    auto sound = makeSine (300.0, 0.5, rate, 2, 0.5f);
    // Keeps the sine and zeroes one added second.
    sound.setSize (2, sound.getNumSamples() + (int) rate, true, true); // one second of silence
    const auto source = writeWav (folder.getChildFile ("tail.wav"), sound, 24);

    auto s = settingsFor (source);
    s.reverse = true;

    ASSERT_TRUE (renderer.renderToFile (s, output));
    const auto out = readAll (output);

    // Most of the second of silence must be gone: the result is more than half a second shorter
    // than the source.
    EXPECT_LT (out.getNumSamples(), sound.getNumSamples() - rate / 2);
    // The reversed result must start with sound on at least one channel, not with reversed
    // silence.
    EXPECT_TRUE (out.getSample (0, 0) != 0.0f || out.getSample (1, 0) != 0.0f);
}

TEST_F (OfflineRenderTest, FailuresLeaveNoFileAtTheOutput)
{
    juce::AudioBuffer<float> silence (2, (int) rate);
    silence.clear();
    const auto silent = writeWav (folder.getChildFile ("silent.wav"), silence, 24);
    const auto garbage = folder.getChildFile ("garbage.wav");
    ASSERT_TRUE (garbage.replaceWithText ("RIFF but not really a wave file at all"));
    const auto good = writeWav (folder.getChildFile ("good.wav"), makeSine (440.0, 0.5, rate), 24);
    const auto parentIsAFile = folder.getChildFile ("plain");
    // A plain file named plain, so an output path beneath it cannot be created.
    ASSERT_TRUE (parentIsAFile.replaceWithText ("x"));

    struct Case
    {
        const char* what;
        juce::File source, out;
        std::function<void (RenderSettings&)> change;
    };
    const Case cases[] = {
        { "silent source, stretched", silent, output, [] (RenderSettings& s) {
             s.timestretchFactor = 2.0f;
         } },
        { "garbage source", garbage, output, [] (RenderSettings&) {} },
        { "missing source", folder.getChildFile ("none.wav"), output, [] (RenderSettings&) {} },
        { "output's parent is a file", good, parentIsAFile.getChildFile ("out.wav"), [] (RenderSettings& s) {
             s.reverse = true;
         } },
        { "NaN stretch", good, output, [] (RenderSettings& s) {
             s.timestretchFactor = std::nanf ("");
         } },
        { "infinite transpose", good, output, [] (RenderSettings& s) {
             s.pitchShift = true;
             s.transpose = INFINITY;
         } },
    };

    // Each case must fail, leave no output file, and leave no .part- file in the output's folder.
    for (const auto& c : cases)
    {
        auto s = settingsFor (c.source);
        c.change (s);
        EXPECT_FALSE (renderer.renderToFile (s, c.out)) << c.what;
        EXPECT_FALSE (c.out.exists()) << c.what;
        EXPECT_FALSE (leftoverTemporaries (c.out.getParentDirectory())) << c.what;
    }
}

TEST_F (OfflineRenderTest, RendersBeyondTheLimitAreRefusedBeforeDecoding)
{
    struct Case
    {
        const char* what;
        int channels;
        juce::uint32 frames;
        std::function<void (RenderSettings&)> change;
    };
    const Case cases[] = {
        { "stereo copy of 40 M frames", 2, 40'000'000, [] (RenderSettings&) {} },
        { "stereo pitch shift one frame past the limit", 2, 33'506'433, [] (RenderSettings& s) {
             s.pitchShift = true;
         } },
        { "mono at stretch 8, 15 M frames", 1, 15'000'000, [] (RenderSettings& s) {
             s.timestretchFactor = 8.0f;
         } },
        { "64 channels of 2 M frames", 64, 2'000'000, [] (RenderSettings& s) {
             s.reverse = true;
         } },
        { "the largest data chunk a header can claim", 2, 0xffffffffu, [] (RenderSettings& s) {
             s.timestretchFactor = 0.5f;
         } },
    };

    for (const auto& c : cases)
    {
        // A bare header claiming the frames, with no sample behind it.
        const auto claimed = (juce::uint32) juce::jmin ((juce::uint64) 0xfffffff0u, (juce::uint64) c.frames * (juce::uint64) c.channels * 2u);
        const auto source = folder.getChildFile ("lying.wav");
        // Writes only the 44-byte header, so the length it claims has no bytes behind it.
        ASSERT_TRUE (source.replaceWithData (audio::wavHeaderClaiming (c.channels, 48000, 16, claimed).getData(), 44));
        auto s = settingsFor (source);
        c.change (s);

        int polls = 0;
        // The poll returns false, so any call it receives is counted without stopping the render;
        // a count of zero shows the refusal came before any block was processed.
        EXPECT_FALSE (renderer.renderToFile (s, output, [&polls] {
            ++polls;
            return false;
        })) << c.what;
        EXPECT_EQ (polls, 0) << c.what << ": no block was worked on";
        EXPECT_FALSE (output.exists()) << c.what;
        EXPECT_FALSE (leftoverTemporaries (output.getParentDirectory())) << c.what;

        const auto reader = openWav (source);
        ASSERT_NE (reader, nullptr) << c.what;
        // renderBuffer must refuse the same claimed length, giving an empty buffer.
        EXPECT_EQ (renderer.renderBuffer (*reader, s).getNumSamples(), 0) << c.what;
    }
}

TEST_F (OfflineRenderTest, StopRequestEndsTheRenderWithoutAFile)
{
    const auto source = writeWav (folder.getChildFile ("long.wav"), makeSine (440.0, 20.0, rate), 24);
    auto s = settingsFor (source);
    // At 1.3 a 20 s source gives about 26 s of output.
    s.timestretchFactor = 1.3f;

    // The render ends at the first poll that asks it to, long before the
    // 26 s of output are done.
    int polls = 0;
    EXPECT_FALSE (renderer.renderToFile (s, output, [&polls] {
        return ++polls > 3;
    }));
    // The fourth poll returns true; a count of exactly 4 shows the render stopped at that poll and
    // did not poll again.
    EXPECT_EQ (polls, 4);
    EXPECT_FALSE (output.exists());
    EXPECT_FALSE (leftoverTemporaries (output.getParentDirectory()));
}

TEST_F (OfflineRenderTest, ExtremeFactorsAreHeldInTheEngineRange)
{
    const auto source = writeWav (folder.getChildFile ("short.wav"), makeSine (440.0, 0.25, rate, 1), 24);
    auto s = settingsFor (source);
    s.timestretchFactor = 0.0f; // the floor, not a zero-length render

    ASSERT_TRUE (renderer.renderToFile (s, output));
    // A factor of 0 is raised to TimeStretcher::lowestFactor, so the length is 0.25 s x rate x
    // that factor, within 0.02 s.
    EXPECT_NEAR (openWav (output)->lengthInSamples, 0.25 * rate * engine::TimeStretcher::lowestFactor, 0.02 * rate);
}
} // namespace plom::test
