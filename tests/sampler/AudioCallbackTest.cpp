/*
 * Drives the sampler processor's audio callback through ProcessorHost, which supplies a play head,
 * parameter access and block rendering. Each test loads a preview sound (a sine or a click track),
 * sets the host transport and parameters, renders, and then checks the output with RMS levels,
 * onset detection, frequency measurement and finiteness checks. It also checks counters the
 * processor exposes, such as the time stretcher's reset count and the effect's ramp. Parameterised
 * suites cover key offsets, start positions on reversed loops, and validator host rates with
 * irregular block sizes.
 */
#include "engine/BeatSyncSteering.h"
#include "sampler/SampleLoaderIds.h"
#include "support/AllocationCounter.h"
#include "support/PlaybackChecks.h"
#include "support/ProcessorHost.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace plom::sampler;

using namespace plom::test;
namespace id = plom::sampler::paramid;

namespace
{
// Both the host and the test signals run at this rate, and level converts seconds into sample
// indices with it.
constexpr double rate = 48000.0;

class AudioCallbackTest : public MessageLoopTest
{
protected:
    ProcessorHost host { rate, 512 };

    // Gives the RMS of one channel between two times. For example, 0.1 to 0.3 s is samples 4800 to
    // 14400, so rms reads 9600 samples. The buffer must be at least toSeconds long at this rate.
    float level (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds, int channel = 0)
    {
        const auto a = (int) (fromSeconds * rate), z = (int) (toSeconds * rate);
        return rms (b.getReadPointer (channel, a), z - a);
    }
};

TEST_F (AudioCallbackTest, WithoutASoundTheOutputIsSilentAndTheEffectDoesNotRun)
{
    host.setParameter (id::power, 0.0f);
    host.setParameter (id::inputGain, 12.0f);

    juce::AudioBuffer<float> block (2, 512);
    // applyGain(0) clears both channels, so only channel 0 carries the constant 0.3 input and
    // channel 1 stays at zero.
    block.applyGain (0.0f);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.3f, 512);

    for (int b = 0; b < 10; ++b)
    {
        host.processBlock (block);
        ASSERT_EQ (block.getMagnitude (0, 512), 0.0f);
    }

    // The power callback ran (the switch is off) but no block went through
    // the effect: its 35 ms fade has not moved.
    EXPECT_FALSE (host.processor().getEffect().isEnabled());
    // 1680 is 35 ms at 48 kHz (0.035 × 48000).
    EXPECT_EQ (host.processor().getEffect().getRamp (0).remaining, 1680);
}

TEST_F (AudioCallbackTest, ClickTrackFollowsTheHostTempoAndLandsOnItsBeats)
{
    // A 120-bpm click loop in a 90-bpm host that starts playing at 1 s:
    // stretch 4/3, the preview starts 0.75 s into the sound, and its clicks
    // (every 0.5 s of sound) sound on the host's beats, every 2/3 s.
    host.loadPreview (makeClickTrack (120.0, 4.0, rate), 120.0f);
    host.playHead().bpm = 90.0;
    // jumpTo(rate) puts the host at 48000 samples, which is the 1 s start the comment above relies
    // on.
    host.playHead().jumpTo ((juce::int64) rate);
    host.playHead().playing = true;

    auto out = host.renderSeconds (4.0);
    EXPECT_NEAR (host.processor().tempoRatio.load(), 4.0f / 3.0f, 1e-4f);
    EXPECT_EQ (host.processor().getParameterManager().getValue (id::bpm), 90.0f);

    // The last argument is 0.3 s in samples (14400), well under the 2/3 s between expected clicks.
    const auto onsets = findOnsets (out.getReadPointer (0), out.getNumSamples(), 0.3f, (int) (0.3 * rate));
    ASSERT_GE (onsets.size(), 5u);

    for (size_t i = 0; i < onsets.size(); ++i)
    {
        // Onsets are sample indices into the render, which began at host time 1 s. For example, an
        // onset at 48000 is host time 2 s, which is 3 beats at 90 bpm.
        const auto hostSeconds = 1.0 + onsets[i] / rate;
        const auto beats = hostSeconds * 90.0 / 60.0;
        // At 90 bpm there are 1.5 beats per second, so 0.005 × 1.5 = 0.0075 beats is the same 5 ms
        // allowed between clicks below.
        EXPECT_NEAR (beats, std::round (beats), 0.005 * 1.5) << "click " << i << " at host " << hostSeconds << " s";
        if (i > 0)
        {
            EXPECT_NEAR ((onsets[i] - onsets[i - 1]) / rate, 2.0 / 3.0, 0.005);
        }
    }
}

TEST_F (AudioCallbackTest, OnlyTransportJumpsAndFactorChangesResync)
{
    host.loadPreview (makeSine (220.0, 2.0, rate), 120.0f);
    host.playHead().bpm = 120.0;
    host.playHead().playing = true;
    auto& stretcher = host.processor().getTimeStretcher();

    host.renderSeconds (0.5);
    // The count is taken after playback has started, so any reset made by starting itself is
    // excluded from the checks that follow.
    const auto afterStart = stretcher.getResetCount();
    host.renderSeconds (1.0);
    EXPECT_EQ (stretcher.getResetCount(), afterStart) << "a continuous transport never resyncs";

    // Even a 2-sample jump is a discontinuity and must trigger exactly one resync. The renders
    // after it check that the count does not keep rising.
    host.playHead().jumpTo (host.playHead().timeInSamples + 2);
    host.render (512);
    EXPECT_EQ (stretcher.getResetCount(), afterStart + 1) << "a 2-sample jump resyncs once";
    host.renderSeconds (0.5);
    EXPECT_EQ (stretcher.getResetCount(), afterStart + 1);

    host.setParameter (id::timestretchFactor, 1.5f);
    host.render (512);
    EXPECT_EQ (stretcher.getResetCount(), afterStart + 2) << "a new factor resyncs in that block";
    host.renderSeconds (0.5);
    EXPECT_EQ (stretcher.getResetCount(), afterStart + 2);
}

TEST_F (AudioCallbackTest, HostTempoRampKeepsThePreviewSoundingWithoutResyncs)
{
    host.loadPreview (makeSine (220.0, 2.0, rate), 100.0f);
    host.playHead().bpm = 90.0;
    host.playHead().playing = true;
    host.renderSeconds (0.5);
    const auto resets = host.processor().getTimeStretcher().getResetCount();

    // 90 -> 110 bpm over 2 s, a new tempo every block.
    juce::AudioBuffer<float> out (2, (int) (2.0 * rate));
    juce::AudioBuffer<float> block (2, 512);
    for (int start = 0; start + 512 <= out.getNumSamples(); start += 512)
    {
        // The tempo climbs linearly from 90 bpm at sample 0 toward 110. The last block starts at
        // 95744, where it is about 109.9 bpm.
        host.playHead().bpm = 90.0 + 20.0 * start / out.getNumSamples();
        host.processBlock (block);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, 512);
    }

    // At most one reset is allowed over the whole ramp.
    EXPECT_LE (host.processor().getTimeStretcher().getResetCount() - resets, 1);
    // 96000 is not a multiple of 512, so the fill loop leaves the last 256 samples of out at zero.
    // The windows therefore stop short of 2 s.
    for (double t = 0.0; t < 1.95; t += 0.05)
        EXPECT_GT (level (out, t, t + 0.05), 0.2f) << "silent at " << t << " s into the ramp";
}

// One row per key case: the sound's key and the target key, the manual shift in semitones, the two
// switches, and the transposition the output must show.
struct KeyCase
{
    int soundKey, targetKey;
    float shift;
    bool pitchShift, lockKey;
    int expectedSemitones;
};

class KeyOffsetTest : public AudioCallbackTest, public ::testing::WithParamInterface<KeyCase>
{};

TEST_P (KeyOffsetTest, SoundsAtTheExpectedFrequency)
{
    const auto c = GetParam();
    host.setPlayHeadInstalled (false);
    host.loadPreview (makeSine (440.0, 2.0, rate), -1.0f, c.soundKey);
    host.setParameter (id::key, (float) c.targetKey);
    host.setParameter (id::shift, c.shift);
    host.setParameter (id::shouldPitchShift, c.pitchShift ? 1.0f : 0.0f);
    host.setParameter (id::shouldLockKey, c.lockKey ? 1.0f : 0.0f);
    host.processor().startPlayback (true);

    auto out = host.renderSeconds (1.0);
    // Converts semitones to hertz. For example, -5 gives 440 × 2^(-5/12) ≈ 329.6 Hz.
    const auto expected = 440.0 * std::pow (2.0, c.expectedSemitones / 12.0);
    // Both channels are measured over 0.2 to 0.8 s (samples 9600 to 38400), which keeps the start
    // of playback out of the reading, and must be within 1 %.
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 9600), 28800, rate), expected, expected * 0.01);
    EXPECT_NEAR (measureFrequency (out.getReadPointer (1, 9600), 28800, rate), expected, expected * 0.01);
}

// With the lock on, the shift is the target key minus the sound key, brought into a range where +7
// becomes -5, -7 becomes +5 and +6 becomes -6. With the lock off, only the manual shift applies.
// With pitch off, nothing applies.
INSTANTIATE_TEST_SUITE_P (Keys, KeyOffsetTest,
                          ::testing::Values (KeyCase { 3, 10, 0, true, true, -5 },
                                             KeyCase { 9, 2, 0, true, true, 5 },
                                             KeyCase { 0, 6, 0, true, true, -6 },
                                             KeyCase { 7, 7, 0, true, true, 0 },
                                             KeyCase { -1, 0, 0, true, true, 0 },   // no key: never transposed
                                             KeyCase { 3, 10, 2, true, false, 2 },  // lock off: transpose only
                                             KeyCase { 3, 10, 7, false, true, 0 }), // pitch off
                          [] (const auto& caseInfo) {
    return "case" + std::to_string (caseInfo.index);
});

struct EdgeCase
{
    double length, loopStart, loopEnd;
    bool reversed;
    double expectedStart;
};

class EdgeStartTest : public AudioCallbackTest, public ::testing::WithParamInterface<EdgeCase>
{};

TEST_P (EdgeStartTest, StartsFromTheEdgeOfTheSound)
{
    const auto c = GetParam();
    // Before playback starts, the callback sets the loop range and places the player at 0.3 s. The
    // expected start shows whether that position was kept or replaced by an edge.
    host.loadPreview (makeSine (440.0, c.length, rate, 1), -1.0f, -1, true, [&] (SamplePlayer& p) {
        p.setLoopRange (c.loopStart, c.loopEnd);
        p.setPositionSeconds (0.3);
    });
    host.processor().setReverse (c.reversed);
    host.processor().startPlayback (true);

    // startPlayback(true) sets the position at once, so it is read before any block is rendered.
    EXPECT_NEAR (host.processor().getPreviewPositionSeconds(), c.expectedStart, 1e-4);
    EXPECT_TRUE (host.processor().isPreviewPlaying());
    EXPECT_EQ (host.processor().getParameterManager().getValue (id::isPlaying), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Edges, EdgeStartTest,
                          ::testing::Values (EdgeCase { 6.0, 1.0, 3.0, false, 0.0 }, // the sound's start, not the loop's
                                             EdgeCase { 6.0, 0.0, 4.0, true, 3.9 },
                                             EdgeCase { 3.0, 0.0, 3.0, true, 2.5 },
                                             EdgeCase { 0.8, 0.0, 0.8, true, 0.3 }), // too short: stays
                          [] (const auto& caseInfo) {
    return "case" + std::to_string (caseInfo.index);
});

TEST_F (AudioCallbackTest, UnusableHostTemposNeverReachTheOutput)
{
    host.loadPreview (makeSine (440.0, 1.0, rate), 120.0f);
    host.playHead().playing = true;

    // Covers a zero, a negative, an infinite and a NaN host tempo, each rendered for 0.3 s on the
    // same running preview.
    for (const auto bpm : { 0.0, -90.0, std::numeric_limits<double>::infinity(), std::nan ("") })
    {
        host.playHead().bpm = bpm;
        auto out = host.renderSeconds (0.3);
        EXPECT_TRUE (allFinite (out)) << bpm;
        // The level is read from 0.1 s, which leaves the first part of each render out of the
        // check.
        EXPECT_GT (level (out, 0.1, 0.3), 0.1f) << bpm;
        EXPECT_TRUE (std::isfinite (host.processor().tempoRatio.load()));
    }
}

// A sound's tempo once went straight into the stretch ratio: 1e-6 bpm killed
// the process inside the stretcher and 1e20 bpm crawled. A sound tempo
// outside the followable range is no tempo; a followable one the host is far
// from is held at the edge of the stretcher's range. The preview sounds on.
TEST_F (AudioCallbackTest, AbsurdSoundTemposKeepTheStretchInRangeAndThePreviewSounding)
{
    struct Case
    {
        float soundBpm;
        double hostBpm;
        double engineStretch;
    };

    const Case cases[] = {
        { 1e-6f, 120.0, 1.0 }, // no tempo: played as it is
        { 1e-30f, 120.0, 1.0 },
        { 1e20f, 120.0, 1.0 },
        { std::numeric_limits<float>::max(), 120.0, 1.0 },
        { 999.0f, 20.0, TimeStretcher::highestFactor }, // both followable, 50x apart
        { 20.0f, 999.0, TimeStretcher::lowestFactor },
        { 120.0f, 90.0, 4.0 / 3.0 },
    };

    for (const auto& c : cases)
    {
        host.loadPreview (makeSine (440.0, 2.0, rate), c.soundBpm);
        host.playHead().bpm = c.hostBpm;
        host.playHead().playing = true;

        auto out = host.renderSeconds (1.0);
        // Within the range the stretch is steered onto the host's beat by at most a small share.
        EXPECT_NEAR (host.processor().getTimeStretcher().getEngineStretch(), c.engineStretch, c.engineStretch * plom::engine::BeatSyncSteering::maxCorrection) << c.soundBpm;
        EXPECT_TRUE (allFinite (out)) << c.soundBpm;
        EXPECT_GT (level (out, 0.5, 1.0), 0.1f) << c.soundBpm;
        // The frequency must stay at 440 Hz within 3 %, so an extreme tempo changes only timing
        // and never pitch.
        EXPECT_NEAR (measureFrequency (out.getReadPointer (0, (int) (0.5 * rate)), (int) (0.5 * rate), rate), 440.0, 440.0 * 0.03)
            << c.soundBpm;

        // The transport is stopped and 0.1 s rendered after each case, so the next sound is loaded
        // with the host stopped.
        host.playHead().playing = false;
        host.renderSeconds (0.1);
    }
}

// The processor's own entry point and the position parameter, the roads any
// link into the player takes: far positions wrap round the sound, non-finite
// ones move nothing, and the preview plays on.
TEST_F (AudioCallbackTest, HostilePositionsNeverTakeThePlayerOutOfTheSound)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto huge = std::numeric_limits<double>::max();

    host.loadPreview (makeSine (440.0, 2.0, rate), -1.0f);
    host.processor().startPlayback (true);
    host.renderSeconds (0.1);

    // Covers finite values far beyond the 2 s sound in both directions, the largest doubles, both
    // infinities and NaN.
    for (const auto seconds : { 1e15, 1e300, huge, -1e300, -huge, inf, -inf, std::nan ("") })
    {
        host.processor().setPositionSeconds (seconds);
        auto out = host.renderSeconds (0.2);
        EXPECT_TRUE (allFinite (out)) << seconds;
        EXPECT_GT (level (out, 0.1, 0.2), 0.1f) << seconds;
        EXPECT_TRUE (std::isfinite (host.processor().getParameterManager().getValue (id::position))) << seconds;

        const auto position = host.processor().getPreviewPositionSeconds();
        // The position must stay within the sound's 2 s length whatever was requested.
        EXPECT_GE (position, 0.0f) << seconds;
        EXPECT_LE (position, 2.0f) << seconds;
    }

    for (const auto value : { 1e15f, std::numeric_limits<float>::max(), -1e30f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::nanf ("") })
    {
        // The same checks apply to the float position parameter, here written through the host
        // rather than the processor's entry point.
        host.setParameter (id::position, value);
        auto out = host.renderSeconds (0.2);
        EXPECT_TRUE (allFinite (out)) << value;
        EXPECT_GT (level (out, 0.1, 0.2), 0.1f) << value;

        const auto position = host.processor().getPreviewPositionSeconds();
        EXPECT_GE (position, 0.0f) << value;
        EXPECT_LE (position, 2.0f) << value;
    }
}

// A plug-in state is whatever the host hands back: a stored position far
// past the sound, or not a number at all, must not reach the audio thread
// as an overflowing read.
TEST_F (AudioCallbackTest, RestoredStatePositionsNeverTakeThePlayerOutOfTheSound)
{
    struct Case
    {
        double stored;
        float restored; // the position parameter afterwards
    };

    // 3.0e38 still fits in a float, whose maximum is about 3.4e38, so it is kept. 1e300 does not
    // fit, and like the negative and non-finite values it comes back as 0.
    const Case cases[] = {
        { 1e15, 1e15f }, // kept: the player wraps it
        { 3.0e38, 3.0e38f },
        { 1e300, 0.0f }, // past float range: infinite once read
        { -5.0, 0.0f },
        { std::numeric_limits<double>::infinity(), 0.0f },
        { -std::numeric_limits<double>::infinity(), 0.0f },
        { std::nan (""), 0.0f },
    };

    auto& processor = host.processor();
    juce::MemoryBlock clean;
    // The state is saved before any sound is loaded. Each case edits a fresh copy of it, so cases
    // never build on each other.
    processor.getStateInformation (clean);
    ASSERT_GT (clean.getSize(), 0u);

    host.loadPreview (makeSine (440.0, 2.0, rate), -1.0f);
    processor.startPlayback (true);
    host.renderSeconds (0.1);

    for (const auto& c : cases)
    {
        auto tree = juce::ValueTree::readFromData (clean.getData(), clean.getSize());
        // Finds the position parameter's node by its "param_name" property and overwrites
        // "param_val", keeping the rest of the saved tree as saved.
        auto child = tree.getChildWithProperty ("param_name", paramid::position);
        ASSERT_TRUE (child.isValid());
        child.setProperty ("param_val", c.stored, nullptr);

        juce::MemoryOutputStream state;
        tree.writeToStream (state);
        processor.setStateInformation (state.getData(), (int) state.getDataSize());

        EXPECT_FLOAT_EQ (processor.getParameterManager().getValue (id::position), c.restored) << c.stored;

        auto out = host.renderSeconds (0.2);
        EXPECT_TRUE (allFinite (out)) << c.stored;
        EXPECT_GT (level (out, 0.1, 0.2), 0.1f) << c.stored;

        const auto position = processor.getPreviewPositionSeconds();
        EXPECT_GE (position, 0.0f) << c.stored;
        EXPECT_LE (position, 2.0f) << c.stored;
    }
}

TEST_F (AudioCallbackTest, UserStopWhileTheHostPlaysSilencesUntilStartedAgain)
{
    host.loadPreview (makeSine (440.0, 2.0, rate), 120.0f);
    host.playHead().playing = true;
    auto out = host.renderSeconds (0.5);
    EXPECT_GT (level (out, 0.2, 0.5), 0.2f);
    EXPECT_TRUE (host.processor().isPreviewPlaying());

    host.processor().stopPlayback();
    EXPECT_EQ (host.processor().getParameterManager().getValue (id::isPlaying), 0.0f);
    out = host.renderSeconds (1.0);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);

    // Started again, it plays from where the transport is, not where it stopped.
    host.processor().startPlayback (false);
    // The expected position is the host time at restart plus the 0.5 s rendered, wrapped into the
    // 2 s sound. For example, 1.5 s + 0.5 s gives fmod(2.0, 2.0) = 0.
    const auto hostSeconds = host.playHead().timeInSamples / rate;
    out = host.renderSeconds (0.5);
    EXPECT_GT (level (out, 0.2, 0.5), 0.2f);
    EXPECT_NEAR (host.processor().getPreviewPositionSeconds(), std::fmod (hostSeconds + 0.5, 2.0), 0.1);
}

TEST_F (AudioCallbackTest, PauseWhileTheHostPlaysRewindsAndWaits)
{
    host.loadPreview (makeSine (440.0, 4.0, rate), 120.0f, -1, true, [] (SamplePlayer& p) {
        p.setLoopRange (1.0, 3.0);
    });
    host.playHead().playing = true;
    host.renderSeconds (0.5);

    host.processor().pausePlayback();
    // Pausing while the host plays moves the player to the loop start (1.0 s) rather than leaving
    // it where it was.
    EXPECT_NEAR (host.processor().getPreviewPositionSeconds(), 1.0, 1e-6);
    auto out = host.renderSeconds (0.3);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    EXPECT_FALSE (host.processor().isPreviewPlaying());
}

TEST_F (AudioCallbackTest, HostStopStopsASyncedPreview)
{
    host.loadPreview (makeSine (440.0, 2.0, rate), 120.0f);
    host.playHead().playing = true;
    host.renderSeconds (0.5);
    EXPECT_EQ (host.processor().getParameterManager().getValue (id::isPlaying), 1.0f);

    host.playHead().playing = false;
    auto out = host.renderSeconds (0.5);
    EXPECT_FALSE (host.processor().isPreviewPlaying());
    EXPECT_EQ (host.processor().getParameterManager().getValue (id::isPlaying), 0.0f);
    EXPECT_LT (level (out, 0.2, 0.5), 1e-4f);
}

TEST_F (AudioCallbackTest, PowerOffLiftsTheGainsToUnityOverTheRampWithoutMuting)
{
    host.setPlayHeadInstalled (false);
    host.loadPreview (makeSine (440.0, 2.0, rate), -1.0f);
    host.setParameter (id::inputGain, -6.0f);
    host.processor().startPlayback (true);

    auto out = host.renderSeconds (0.5);
    const auto quiet = level (out, 0.2, 0.5);
    // 0.5/√2 is the RMS of an amplitude-0.5 sine, and 0.501 is -6 dB as a gain (10^(-6/20)).
    EXPECT_NEAR (quiet, 0.5f / std::sqrt (2.0f) * 0.501f, 0.02f);

    // The pair of values selects one of two ways to leave the effect: power off or host bypass.
    // Each pass first switches both back on and renders 0.2 s so it starts from the same settled
    // state.
    for (const auto& [param, value] : { std::pair { id::power, 0.0f }, std::pair { id::hostBypass, 1.0f } })
    {
        host.setParameter (id::power, 1.0f);
        host.setParameter (id::hostBypass, 0.0f);
        host.renderSeconds (0.2);
        host.setParameter (param, value);
        out = host.renderSeconds (0.3);
        // The wet share falls in dB, so most of the change comes early, but
        // the first millisecond is still on its way up.
        EXPECT_LT (level (out, 0.0, 0.001), 0.5f / std::sqrt (2.0f) * 0.9f) << param;
        EXPECT_GT (level (out, 0.0, 0.001), quiet * 0.9f) << param;
        // From 0.1 s on, the output must be back at unity level, with no dip on the way.
        EXPECT_NEAR (level (out, 0.1, 0.3), 0.5f / std::sqrt (2.0f), 0.02f) << param;
    }
}

TEST_F (AudioCallbackTest, AnyHostBlockSizeGivesTheSameContinuousSound)
{
    host.setPlayHeadInstalled (false);
    host.loadPreview (makeSine (440.0, 1.0, rate), -1.0f);
    host.setParameter (id::timestretchFactor, 1.25f);
    host.processor().startPlayback (true);

    // The sizes include one that is not a power of two (333) and several larger than the 512 the
    // host was prepared with.
    for (const int size : { 64, 333, 512, 2048, 4096 })
    {
        auto out = host.renderSeconds (0.5, size);
        const auto* d = out.getReadPointer (0);
        float worstStep = 0.0f;
        // A 0.5-amplitude 440 Hz sine at 48 kHz moves at most about 0.5 × 2π × 440 / 48000 ≈ 0.029
        // per sample, so a step above 0.1 points to a seam between blocks.
        for (int i = 1; i < out.getNumSamples(); ++i)
            worstStep = juce::jmax (worstStep, std::abs (d[i] - d[i - 1]));

        EXPECT_LT (worstStep, 0.1f) << "blocks of " << size;
        EXPECT_NEAR (level (out, 0.0, 0.5), 0.5f / std::sqrt (2.0f), 0.05f) << "blocks of " << size;
        EXPECT_NEAR (measureFrequency (d, out.getNumSamples(), rate), 440.0, 4.4) << "blocks of " << size;
    }
}

TEST_F (AudioCallbackTest, ANewSoundSwappedInWhileSyncedResyncsAndPlays)
{
    host.loadPreview (makeSine (440.0, 2.0, rate), 120.0f);
    host.playHead().playing = true;
    host.renderSeconds (0.5);
    const auto resets = host.processor().getTimeStretcher().getResetCount();

    host.loadPreview (makeSine (660.0, 2.0, rate), 120.0f);
    auto out = host.renderSeconds (0.5);

    // Swapping the sound must cause exactly one resync. The 660 Hz check below confirms the new
    // sound is the one playing.
    EXPECT_EQ (host.processor().getTimeStretcher().getResetCount(), resets + 1);
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 4800), 19200, rate), 660.0, 6.6);
    EXPECT_NEAR (host.processor().getPreviewPositionSeconds(), std::fmod (host.playHead().timeInSamples / rate, 2.0), 0.1);
}

TEST_F (AudioCallbackTest, BusyStretcherLeavesSilenceNeverTheRawPlayerBlock)
{
    host.setPlayHeadInstalled (false);
    host.loadPreview (makeSine (440.0, 2.0, rate), -1.0f);
    host.setParameter (id::shift, 7.0f);
    host.processor().startPlayback (true);
    host.renderSeconds (0.3);

    // The holder thread takes the stretcher's lock and keeps it until release is set, so every
    // processBlock in the next render finds the stretcher busy.
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (host.processor().getTimeStretcher().getLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });

    while (! held)
        std::this_thread::yield();

    // Four blocks are rendered while the lock is held.
    auto out = host.render (512 * 4); // returns: the fill loop gives up
    release = true;
    holder.join();

    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    // Once the lock is free, sound must return within 0.1 s.
    out = host.renderSeconds (0.3);
    EXPECT_GT (level (out, 0.1, 0.3), 0.2f);
}

TEST_F (AudioCallbackTest, StandaloneStylePlayHeadPlaysFreely)
{
    // What the standalone shell installs: time, no tempo, never playing.
    host.playHead().bpm.reset();
    host.playHead().reportsBeats = false;
    host.loadPreview (makeSine (440.0, 2.0, rate), 120.0f);
    host.processor().startPlayback (true);

    auto out = host.renderSeconds (0.5);
    EXPECT_GT (level (out, 0.1, 0.5), 0.3f);
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 4800), 19200, rate), 440.0, 4.4);
    EXPECT_NEAR (host.processor().getPreviewPositionSeconds(), 0.5, 0.1);
}

TEST_F (AudioCallbackTest, MonoOutputBusPlaysTheSound)
{
    // The third argument gives the host a single output channel.
    ProcessorHost mono (rate, 512, 1);
    mono.setPlayHeadInstalled (false);
    mono.loadPreview (makeSine (440.0, 1.0, rate), -1.0f);
    mono.setParameter (id::shift, 12.0f);
    mono.processor().startPlayback (true);

    auto out = mono.renderSeconds (0.5);
    ASSERT_EQ (out.getNumChannels(), 1);
    EXPECT_NEAR (level (out, 0.1, 0.5), 0.5f / std::sqrt (2.0f), 0.05f);
    // A shift of 12 semitones doubles 440 Hz to 880 Hz.
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 4800), 19200, rate), 880.0, 8.8);
}

TEST_F (AudioCallbackTest, ProcessBlockAllocatesNothingAfterPrepare)
{
    // A keyed click track with the key lock on and a different target key exercises the
    // transposition path. The 0.2 s render first lets any first-use work happen before counting
    // starts.
    host.loadPreview (makeClickTrack (120.0, 2.0, rate), 120.0f, 3);
    host.setParameter (id::shouldLockKey, 1.0f);
    host.setParameter (id::key, 10.0f);
    host.playHead().bpm = 90.0;
    host.playHead().playing = true;
    host.renderSeconds (0.2);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    long allocations = 0;

    for (int b = 0; b < 400; ++b)
    {
        // A jump, a tempo change, a stop and a restart of the host on the way.
        if (b == 50)
            host.playHead().jumpTo (48000 * 3);
        if (b == 100)
            host.playHead().bpm = 100.0;
        if (b == 200)
            host.playHead().playing = false;
        if (b == 250)
            host.playHead().playing = true;

        {
            // The counter's scope holds only processor.processBlock, so the host's own
            // bookkeeping, such as advance, is not counted.
            ScopedAllocationCounter counter;
            host.processor().processBlock (block, midi);
            allocations += counter.getCount();
        }
        // processBlock is called directly rather than through the host, so the play head is moved
        // on by hand.
        host.playHead().advance (512);
    }

    EXPECT_EQ (allocations, 0);
}
class HostRateTest : public MessageLoopTest, public ::testing::WithParamInterface<HostBlocksCase>
{};

// A validator runs the processor from 1234 Hz to 384 kHz with blocks larger
// than prepared, of one frame, or changing every block: the preview plays at
// its pitch, the engine prints nothing, no block stays silent.
TEST_P (HostRateTest, PitchedPreviewPlaysWithoutEngineWarnings)
{
    const auto c = GetParam();
    // Stderr is captured for the whole test, from preparation to the last block, and must stay
    // empty.
    StderrCapture capture;
    ProcessorHost host { c.sampleRate, c.preparedBlock };
    host.setPlayHeadInstalled (false);
    host.loadPreview (makeSine (c.frequency, 2.0, c.sampleRate), -1.0f);
    host.setParameter (id::shift, 7.0f);
    host.setParameter (id::shouldPitchShift, 1.0f);
    host.processor().startPlayback (true);

    // One second of audio at the case's own rate.
    const auto total = (int) (1.0 * c.sampleRate);
    juce::AudioBuffer<float> out (2, total);
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        // Cycles through the case's block sizes, wrapping with the modulo. jmin trims the last
        // piece, so out is filled exactly up to total.
        const auto n = juce::jmin (c.hostBlocks[next++ % c.hostBlocks.size()], total - start);
        const auto piece = host.render (n, n);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, piece, ch, 0, n);
        start += n;
    }

    EXPECT_EQ (capture.text(), "");

    // A +7 semitone shift multiplies the frequency by 2^(7/12) ≈ 1.498. The check starts 0.2 s in.
    EXPECT_TRUE (playsAtFrequencyWithoutGaps (out, (int) (0.2 * c.sampleRate), c.sampleRate, c.frequency * std::pow (2.0, 7.0 / 12.0)));
}

INSTANTIATE_TEST_SUITE_P (Hosts, HostRateTest, ::testing::ValuesIn (validatorHosts()), hostBlocksCaseName);
} // namespace
