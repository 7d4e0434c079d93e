#include "BridgeTestSupport.h"

#include "bridge/BridgeIds.h"
#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/PlaybackChecks.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plom::test
{
namespace
{
using plom::ipc::IPCMessage;
using plom::ipc::MessageType;

constexpr double soundBpm = 120.0;
constexpr double hostBpm = 90.0;

IPCMessage loopLoad (const juce::String& url)
{
    plom::ipc::SampleLoadMessage m { url, "loop_1", soundBpm, "C", std::nullopt, 0.0 };
    return { MessageType::sampleLoad, m.toJSON() };
}

/** A linked bridge in a playing host at the given rate and block size, with
    tempo sync on, that plays the sounds a loopback server hands it. */
class BridgeSyncedPlaybackTest : public BridgeLinkTest
{
protected:
    void linkAt (double sampleRate, int blockSize)
    {
        http = std::make_unique<LoopbackHttpServer> (makeTempFolder ("served"));
        ASSERT_TRUE (http->isRunning()) << http->startError();

        auto& bridge = makeBridge();
        driver.reset();
        driver = std::make_unique<ProcessorDriver> (bridge, sampleRate, blockSize, 2);
        rate = sampleRate;
        hostBlock = blockSize;

        bridge.getParameterManager().setValue (bridge::paramid::shouldTimestretch, 1.0f);
        driver->playHead().bpm = hostBpm;
        driver->playHead().playing = true;
        startServer();
        ASSERT_TRUE (runWithAudioUntil ([&] {
            return bridge.isConnected() && serverSawLink;
        }));
    }

    juce::String serve (const juce::String& name, const juce::AudioBuffer<float>& sound, double soundRate)
    {
        const auto bytes = audio::encode (audio::FileKind::wav, sound, soundRate);
        http->folder().getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
        return http->url ("/f/" + name);
    }

    /** Loads the sound and plays host blocks (about 10 ms of audio between
        two turns of the message loop) until one is audible. */
    bool loadUntilAudible (const juce::String& url)
    {
        if (! server->sendMessage (loopLoad (url)))
            return false;

        const auto blocksPerTurn = juce::jmax (1, (int) (0.01 * rate / hostBlock));
        return runUntil ([&] {
            for (int i = 0; i < blocksPerTurn; ++i)
                if (peak (block()) > 0.01f)
                    return true;

            return false;
        }); // at 384 kHz under a sanitizer the stretch runs slower than real time
    }

    std::unique_ptr<LoopbackHttpServer> http;
    double rate = 48000.0;
    int hostBlock = 512;
};

struct BeatSyncHost
{
    double sampleRate;
    int blockSize;
};

class BridgeBeatSyncTest : public BridgeSyncedPlaybackTest, public ::testing::WithParamInterface<BeatSyncHost>
{};

// A click loop of whole beats at 120 bpm in a 90-bpm host: every audible
// click lands on the host's beat and steady playback never re-seeks (the
// stretch is steered onto the beat).
TEST_P (BridgeBeatSyncTest, EveryClickLandsOnTheHostsBeatWithoutResets)
{
    constexpr double seconds = 8.0;
    constexpr double boundMs = 5.0;
    constexpr double startBeatFraction = 0.37; // the transport lands between two clicks

    linkAt (GetParam().sampleRate, GetParam().blockSize);
    // More whole beats than the run plays: the loop never wraps, so the
    // player's fades at its bounds never soften a click.
    const auto beats = (int) std::ceil ((seconds + 1.0) * hostBpm / 60.0) + 1;
    const auto url = serve ("clicks.wav", makeClickTrack (soundBpm, beats * 60.0 / soundBpm, rate), rate);
    ASSERT_TRUE (loadUntilAudible (url));

    const auto beatSamples = 60.0 / hostBpm * rate;
    const auto startSample = (juce::int64) std::lround (startBeatFraction * beatSamples);
    driver->playHead().jumpTo (startSample);

    const auto total = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> out (1, total);
    out.copyFrom (0, 0, block(), 0, 0, hostBlock);
    const auto resetsAtStart = processor->getTimeStretcher().getResetCount();
    const auto rest = driver->render (total - hostBlock);
    out.copyFrom (0, hostBlock, rest, 0, 0, total - hostBlock);

    EXPECT_EQ (processor->getTimeStretcher().getResetCount(), resetsAtStart) << "resyncs in steady playback";

    const auto onsets = findOnsets (out.getReadPointer (0), total, 0.25f, (int) (0.5 * beatSamples));
    EXPECT_GE ((double) onsets.size(), std::floor (seconds * hostBpm / 60.0) - 1.0) << "clicks heard";

    for (size_t i = 0; i < onsets.size(); ++i)
    {
        const auto hostSample = (double) (startSample + onsets[i]);
        const auto beat = std::round (hostSample / beatSamples);
        const auto errorMs = (hostSample - beat * beatSamples) / rate * 1000.0;
        EXPECT_LE (std::abs (errorMs), boundMs) << "click " << i << " (ms off the host's beat)";
    }

    // Steered playback allocates nothing on the audio thread.
    long allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        ScopedAllocationCounter counter;
        block();
        allocations += counter.getCount();
    }
    EXPECT_EQ (allocations, 0);
}

INSTANTIATE_TEST_SUITE_P (Hosts, BridgeBeatSyncTest,
                          ::testing::Values (BeatSyncHost { 48000.0, 512 }, BeatSyncHost { 96000.0, 64 }, BeatSyncHost { 44100.0, 256 }, BeatSyncHost { 48000.0, 1 }),
                          [] (const auto& caseInfo) {
    return std::to_string ((int) caseInfo.param.sampleRate) + "_" + std::to_string (caseInfo.param.blockSize);
});

class BridgeHostBlockTest : public BridgeSyncedPlaybackTest, public ::testing::WithParamInterface<HostBlocksCase>
{};

// Hosts that call with blocks of a frame, larger than prepared or changing
// every block, at rates from very low to very high: the synced, pitched loop
// plays at its pitch and no 10 ms of it falls silent (the stretcher is fed
// what it asks for, however many passes that takes).
TEST_P (BridgeHostBlockTest, SyncedPitchedLoopPlaysWithoutGaps)
{
    const auto c = GetParam();
    linkAt (c.sampleRate, c.preparedBlock);
    processor->getParameterManager().setValue (bridge::paramid::shift, 7.0f);
    processor->getParameterManager().setValue (bridge::paramid::shouldPitchShift, 1.0f);
    const auto url = serve ("tone.wav", makeSine (c.frequency, 2.0, c.sampleRate, 2, 0.5f), c.sampleRate); // a loop: 1 s is rendered
    ASSERT_TRUE (loadUntilAudible (url));

    const auto total = (int) (1.0 * c.sampleRate);
    juce::AudioBuffer<float> out (2, total);
    juce::AudioBuffer<float> piece (2, *std::max_element (c.hostBlocks.begin(), c.hostBlocks.end()));
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        const auto n = juce::jmin (c.hostBlocks[next++ % c.hostBlocks.size()], total - start);
        piece.setSize (2, n, false, false, true);
        processor->processBlock (piece, midi);
        driver->playHead().advance (n);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, piece, ch, 0, n);
        start += n;
    }

    EXPECT_TRUE (playsAtFrequencyWithoutGaps (out, (int) (0.2 * c.sampleRate), c.sampleRate, c.frequency * std::pow (2.0, 7.0 / 12.0)));
}

INSTANTIATE_TEST_SUITE_P (Hosts, BridgeHostBlockTest, ::testing::ValuesIn (validatorHosts()), hostBlocksCaseName);
} // namespace
} // namespace plom::test
