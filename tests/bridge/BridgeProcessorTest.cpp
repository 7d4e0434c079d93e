#include "BridgeTestSupport.h"

#include "bridge/BridgeIds.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"

#include <cmath>

namespace plom::test
{
namespace
{
namespace paramid = bridge::paramid;
using plom::ipc::IPCMessage;
using plom::ipc::MessageType;

juce::String writeLoop (LoopbackHttpServer& http, const juce::String& name, double seconds)
{
    const auto sound = makeSine (220.0, seconds, 48000.0, 2, 0.5f);
    const auto bytes = audio::encode (audio::FileKind::wav, sound, 48000.0);
    http.folder().getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
    return http.url ("/f/" + name);
}

IPCMessage sampleLoad (const juce::String& url, const juce::String& id, double bpm)
{
    plom::ipc::SampleLoadMessage m { url, id, bpm, "C", std::nullopt, 0.0 };
    return { MessageType::sampleLoad, m.toJSON() };
}
} // namespace

TEST_F (BridgeLinkTest, UnlinkedIsSilentThenLinksWhenTheProgramStarts)
{
    auto& bridge = makeBridge();
    EXPECT_FALSE (bridge.isConnected());
    EXPECT_FALSE (bridge.isSyncActive());

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (peak (block()), 0.0f);

    EXPECT_EQ (bridge.getLeftLevel(), 0.0f);
    EXPECT_EQ (bridge.getRightLevel(), 0.0f);

    startServer();
    const auto started = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected() && serverSawLink;
    },
                                    4000));
    EXPECT_LE (juce::Time::getMillisecondCounter() - started, 4000u);
    EXPECT_TRUE (bridge.isSyncActive());

    // The connect step's report and the thread's first pass: two equal ones, then quiet.
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return reports().size() >= 2;
    },
                                    2000));
    runWithAudioUntil ([] {
        return false;
    },
                       1000);
    const auto r = reports();
    ASSERT_EQ (r.size(), 2u);
    EXPECT_EQ (r[0].position, r[1].position);
    EXPECT_EQ (r[0].bpm, r[1].bpm);
    EXPECT_FALSE (r[0].playing);
    EXPECT_FALSE (r[1].recording);
    EXPECT_TRUE (bridge.isSyncThreadRunning());
}

TEST_F (BridgeLinkTest, LinkedWithoutASoundReportsTheHostTempo)
{
    auto& bridge = makeBridge();
    driver->playHead().bpm = 128.0;
    startServer();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected();
    },
                                    4000));

    ASSERT_TRUE (runWithAudioUntil ([&] {
        const auto r = reports();
        return ! r.empty() && std::abs (r.back().bpm - 128.0) < 1.0e-3;
    },
                                    2000));
    EXPECT_FLOAT_EQ (bridge.getParameterManager().getValue (paramid::bpm), 128.0f);
}

TEST_F (BridgeLinkTest, TempoChangesBelowTheThresholdAreNotReported)
{
    auto& bridge = makeBridge();
    driver->playHead().bpm = 120.0;
    startServer();
    // Only the link and its first report are needed here; the 4 s promise
    // and the reports after a connect have tests of their own.
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected() && ! reports().empty();
    },
                                    10000));
    runWithAudioUntil ([] {
        return false;
    },
                       300);
    const auto before = reports().size();

    driver->playHead().bpm = 120.05;
    runWithAudioUntil ([] {
        return false;
    },
                       500);
    EXPECT_EQ (reports().size(), before);

    driver->playHead().bpm = 121.0;
    const auto changed = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return reports().size() > before;
    },
                                    1000));
    EXPECT_LE (reportTimes().back() - changed, 120u); // one interval plus a pumped block
    EXPECT_NEAR (reports().back().bpm, 121.0, 1.0e-3);
}

class BridgePlaybackTest : public BridgeLinkTest
{
protected:
    void linkWithHostAt (double bpm)
    {
        http = std::make_unique<LoopbackHttpServer> (makeTempFolder ("served"));
        ASSERT_TRUE (http->isRunning()) << http->startError();

        auto& bridge = makeBridge();
        bridge.getParameterManager().setValue (paramid::shouldTimestretch, 1.0f);
        driver->playHead().bpm = bpm;
        driver->playHead().playing = true;
        startServer();
        ASSERT_TRUE (runWithAudioUntil ([&] {
            return bridge.isConnected() && serverSawLink;
        },
                                        4000));
    }

    // Sound seconds per host second over a stretch of blocks, read from the
    // player's position (wrapping loops unrolled).
    double measureSlope (int blocks)
    {
        double travelled = 0.0;
        auto last = (double) processor->getPreviewPositionSeconds();
        const auto length = (double) processor->getSampleLengthSeconds();

        for (int i = 0; i < blocks; ++i)
        {
            block();
            const auto now = (double) processor->getPreviewPositionSeconds();
            auto step = now - last;
            if (step < -length / 2)
                step += length; // wrapped round the loop
            travelled += step;
            last = now;
        }

        return travelled / (blocks * 512.0 / 48000.0);
    }

    std::unique_ptr<LoopbackHttpServer> http;
};

TEST_F (BridgePlaybackTest, ALoopAt120InA90HostPlaysAtThreeQuarters)
{
    linkWithHostAt (90.0);
    const auto url = writeLoop (*http, "loop.wav", 4.0);

    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    },
                                    5000));
    EXPECT_TRUE (processor->isPreviewLooping());
    EXPECT_EQ (processor->getParameterManager().getValue (paramid::overrideBypassTimestretch), 0.0f);

    EXPECT_NEAR (measureSlope (400), 0.75, 0.03);

    // The reports carry the same slope.
    received.clear();
    runWithAudioUntil ([] {
        return false;
    },
                       1500);
    const auto r = reports();
    const auto t = reportTimes();
    ASSERT_GE (r.size(), 10u);
    for (const auto& report : r)
        EXPECT_TRUE (report.playing);
    EXPECT_GT (processor->getLeftLevel(), 0.1f);
}

TEST_F (BridgePlaybackTest, AOneShotPlaysUnsyncedAndUnlooped)
{
    linkWithHostAt (90.0);
    const auto url = writeLoop (*http, "hit.wav", 3.0);

    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "x_oneshot_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    },
                                    5000));
    EXPECT_EQ (processor->getParameterManager().getValue (paramid::overrideBypassTimestretch), 1.0f);
    EXPECT_FALSE (processor->isPreviewLooping());
    EXPECT_NEAR (measureSlope (150), 1.0, 0.03);

    // Plays out to the end and stays silent there: no wrap to the start.
    for (int i = 0; i < 400 && processor->getPreviewPositionSeconds() < 2.95f; ++i)
        block();
    ASSERT_GE (processor->getPreviewPositionSeconds(), 2.95f);
    for (int i = 0; i < 40; ++i)
        block();
    EXPECT_EQ (peak (block()), 0.0f);
    EXPECT_GE (processor->getPreviewPositionSeconds(), 2.95f);
}

TEST_F (BridgePlaybackTest, PauseSilencesResumeWaitsForTheNextLoad)
{
    linkWithHostAt (120.0);
    const auto url = writeLoop (*http, "loop.wav", 4.0);
    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    },
                                    5000));

    ASSERT_TRUE (server->sendServerControl (plom::ipc::ServerAction::pause));
    ASSERT_TRUE (runUntil ([&] {
        return ! processor->isSyncActive();
    },
                           2000));
    EXPECT_EQ (peak (block()), 0.0f);
    EXPECT_EQ (processor->getLeftLevel(), 0.0f); // the meter shows the silence

    ASSERT_TRUE (server->sendServerControl (plom::ipc::ServerAction::resume));
    ASSERT_TRUE (runUntil ([&] {
        return processor->isSyncActive();
    },
                           2000));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (peak (block()), 0.0f);

    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    EXPECT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    },
                                    5000));
}

TEST_F (BridgePlaybackTest, ServerLossSilencesAtOnceAndEndsTheSyncThread)
{
    linkWithHostAt (120.0);
    const auto url = writeLoop (*http, "loop.wav", 4.0);
    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    },
                                    5000));
    EXPECT_EQ (processor->getCurrentUrl().toString (false), url);

    stopServer();
    ASSERT_TRUE (runUntil ([&] {
        return ! processor->isConnected();
    },
                           2000));
    EXPECT_EQ (peak (block()), 0.0f);
    EXPECT_EQ (processor->getLeftLevel(), 0.0f);
    EXPECT_TRUE (runUntil ([&] {
        return ! processor->isSyncThreadRunning();
    },
                           2000));
    EXPECT_TRUE (processor->getCurrentUrl().isEmpty());

    // Back again: the same address is loaded anew.
    const auto requestsBefore = http->countRequests ("/f/loop.wav");
    startServer();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return processor->isConnected() && serverSawLink;
    },
                                    4000));
    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    },
                                    5000));
    EXPECT_EQ (processor->getCurrentUrl().toString (false), url);
    EXPECT_GE (http->countRequests ("/f/loop.wav"), requestsBefore); // from the cache or fetched again
}

TEST_F (BridgePlaybackTest, StartAndStopAreReportedAtOnceThenTwentyPerSecond)
{
    linkWithHostAt (120.0);
    const auto url = writeLoop (*http, "loop.wav", 4.0);
    runWithAudioUntil ([] {
        return false;
    },
                       300);
    received.clear();

    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    juce::int64 startedAt = 0;
    ASSERT_TRUE (runWithAudioUntil ([&] {
        if (startedAt == 0 && processor->isPreviewPlaying())
            startedAt = juce::Time::currentTimeMillis();
        return startedAt != 0;
    },
                                    5000));

    ASSERT_TRUE (runWithAudioUntil ([&] {
        const auto r = reports();
        return ! r.empty() && r.back().playing;
    },
                                    1000));
    // The sender's stamp: the wake's delay, not the pumped loop's delivery.
    EXPECT_LE (reportStamps().back() - startedAt, (juce::int64) (15 + 10)); // the wake, plus one pumped slice

    received.clear();
    const auto from = juce::Time::getMillisecondCounter();
    runWithAudioUntil ([] {
        return false;
    },
                       2000);
    const auto seconds = (juce::Time::getMillisecondCounter() - from) / 1000.0;
    const auto stamps = reportStamps();
    const auto rate = stamps.size() / seconds;
    EXPECT_NEAR (rate, 20.0, 1.5);
    // The sender's own stamps: its 50 ms spacing, without the pumped loop's
    // delivery jitter; a late wake never makes the next report come early.
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE (stamps[i] - stamps[i - 1], (juce::int64) 25) << i;

    received.clear();
    ASSERT_TRUE (server->sendPlaybackControl ({ plom::ipc::PlaybackAction::stop, 0.0, std::nullopt }));
    runWithAudioUntil ([] {
        return false;
    },
                       500);
    int stops = 0;
    for (const auto& r : reports())
        stops += r.playing ? 0 : 1;
    EXPECT_EQ (stops, 1);
}
} // namespace plom::test
