#include "BridgeTestSupport.h"

#include "bridge/BridgeIds.h"
#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSignals.h"

#include <cmath>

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
        },
                                        4000));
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
        },
                         8000);
    }

    std::unique_ptr<LoopbackHttpServer> http;
    double rate = 48000.0;
    int hostBlock = 512;
};

// A click loop of whole beats at 120 bpm in a 90-bpm host: every audible
// click lands on the host's beat and steady playback never re-seeks (the
// stretch is steered onto the beat).
TEST_F (BridgeSyncedPlaybackTest, EveryClickLandsOnTheHostsBeatWithoutResets)
{
    constexpr double seconds = 8.0;
    constexpr double boundMs = 5.0;
    constexpr double startBeatFraction = 0.37; // the transport lands between two clicks

    linkAt (48000.0, 512);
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

struct TinyBlocks
{
    double sampleRate;
    int blockSize;
};

class BridgeTinyBlockTest : public BridgeSyncedPlaybackTest, public ::testing::WithParamInterface<TinyBlocks>
{};

// Tiny host blocks at high rates: the player renders what the stretcher asks
// for, so the stretcher never starves into silence.
TEST_P (BridgeTinyBlockTest, PlaysWithoutGaps)
{
    const auto c = GetParam();
    linkAt (c.sampleRate, c.blockSize);
    const auto url = serve ("tone.wav", makeSine (220.0, 4.0, 48000.0, 2, 0.5f), 48000.0);
    ASSERT_TRUE (loadUntilAudible (url));

    // Half a second on, every 10 ms of it carries the tone.
    const auto window = (int) (0.01 * c.sampleRate);
    const auto out = driver->render (50 * window);

    for (int w = 0; w < 50; ++w)
        EXPECT_GT (out.getMagnitude (0, w * window, window), 0.1f) << "window " << w;
}

INSTANTIATE_TEST_SUITE_P (Table, BridgeTinyBlockTest,
                          ::testing::Values (TinyBlocks { 96000.0, 64 }, TinyBlocks { 96000.0, 1 }, TinyBlocks { 44100.0, 1 }),
                          [] (const auto& caseInfo) {
    return std::to_string ((int) caseInfo.param.sampleRate) + "_" + std::to_string (caseInfo.param.blockSize);
});
} // namespace
} // namespace plom::test
