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
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected() && serverSawLink;
    }));
    EXPECT_TRUE (bridge.isSyncActive());

    // The connect step's report and the thread's first pass: two equal ones, then quiet.
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return reports().size() >= 2;
    }));
    runWithAudioUntil ([] {
        return false;
    },
                       1000);
    ASSERT_TRUE (handleEverythingTheBridgeSent()); // a third sent in that second is counted too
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
    }));

    ASSERT_TRUE (runWithAudioUntil ([&] {
        const auto r = reports();
        return ! r.empty() && std::abs (r.back().bpm - 128.0) < 1.0e-3;
    }));
    EXPECT_FLOAT_EQ (bridge.getParameterManager().getValue (paramid::bpm), 128.0f);
}

TEST_F (BridgeLinkTest, TempoChangesBelowTheThresholdAreNotReported)
{
    auto& bridge = makeBridge();
    driver->playHead().bpm = 120.0;
    startServer();
    // The link's two reports (the connect step's and the sync thread's
    // first pass), then quiet while nothing moves: the test above.
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return bridge.isConnected() && reports().size() >= 2;
    }));
    const auto before = reports().size();

    driver->playHead().bpm = 120.05;
    runWithAudioUntil ([] {
        return false;
    },
                       500);
    ASSERT_TRUE (handleEverythingTheBridgeSent());
    EXPECT_EQ (reports().size(), before);

    driver->playHead().bpm = 121.0;
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return reports().size() > before;
    }));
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
        }));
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
    }));
    // Only reports sent once the sound began are wanted below. The loop has
    // not turned since, so earlier ones may still be on their way.
    ASSERT_TRUE (handleEverythingTheBridgeSent());
    received.clear();

    EXPECT_TRUE (processor->isPreviewLooping());
    EXPECT_EQ (processor->getParameterManager().getValue (paramid::overrideBypassTimestretch), 0.0f);
    EXPECT_NEAR (measureSlope (400), 0.75, 0.03);

    ASSERT_TRUE (runWithAudioUntil ([&] {
        return reports().size() >= 10;
    }));
    // Every report says playing, but perhaps the first: the sync thread may
    // have read the state for it just before the sound began.
    const auto sinceTheSound = reports();
    for (size_t i = 1; i < sinceTheSound.size(); ++i)
        EXPECT_TRUE (sinceTheSound[i].playing) << "report " << i;
    EXPECT_GT (processor->getLeftLevel(), 0.1f);

    // The reports carry the same slope: with the host held still after a
    // stretch of blocks, the report that follows holds the player's position.
    const auto reportOfThePlayer = [&] {
        const auto position = (double) processor->getPreviewPositionSeconds();
        EXPECT_TRUE (runUntil ([&] {
            const auto all = reports();
            return ! all.empty() && std::abs (all.back().position - position) < 1.0e-5;
        }));
        return reports().back().position;
    };
    const auto length = (double) processor->getSampleLengthSeconds();
    const int blocks = 200;
    const auto before = reportOfThePlayer();
    for (int i = 0; i < blocks; ++i)
        block();
    auto travelled = reportOfThePlayer() - before;
    if (travelled < 0.0)
        travelled += length; // wrapped round the loop
    EXPECT_NEAR (travelled / (blocks * 512.0 / 48000.0), 0.75, 0.03);
}

TEST_F (BridgePlaybackTest, AOneShotPlaysUnsyncedAndUnlooped)
{
    linkWithHostAt (90.0);
    const auto url = writeLoop (*http, "hit.wav", 3.0);

    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "x_oneshot_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    }));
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
    }));

    ASSERT_TRUE (server->sendServerControl (plom::ipc::ServerAction::pause));
    ASSERT_TRUE (runUntil ([&] {
        return ! processor->isSyncActive();
    }));
    EXPECT_EQ (peak (block()), 0.0f);
    EXPECT_EQ (processor->getLeftLevel(), 0.0f); // the meter shows the silence

    ASSERT_TRUE (server->sendServerControl (plom::ipc::ServerAction::resume));
    ASSERT_TRUE (runUntil ([&] {
        return processor->isSyncActive();
    }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (peak (block()), 0.0f);

    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    EXPECT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    }));
}

TEST_F (BridgePlaybackTest, ServerLossSilencesAtOnceAndEndsTheSyncThread)
{
    linkWithHostAt (120.0);
    const auto url = writeLoop (*http, "loop.wav", 4.0);
    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    }));
    EXPECT_EQ (processor->getCurrentUrl().toString (false), url);

    stopServer();
    ASSERT_TRUE (runUntil ([&] {
        return ! processor->isConnected();
    }));
    EXPECT_EQ (peak (block()), 0.0f);
    EXPECT_EQ (processor->getLeftLevel(), 0.0f);
    EXPECT_TRUE (runUntil ([&] {
        return ! processor->isSyncThreadRunning();
    }));
    EXPECT_TRUE (processor->getCurrentUrl().isEmpty());

    // Back again: the same address is loaded anew, from the decoded sounds.
    const auto requestsBefore = http->countRequests ("/f/loop.wav");
    EXPECT_EQ (requestsBefore, 1);
    startServer();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return processor->isConnected() && serverSawLink;
    }));
    ASSERT_TRUE (server->sendMessage (sampleLoad (url, "loop_1", 120.0)));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return peak (block()) > 0.01f;
    }));
    EXPECT_EQ (processor->getCurrentUrl().toString (false), url);
    EXPECT_EQ (http->countRequests ("/f/loop.wav"), requestsBefore); // no second download
}

TEST_F (BridgeLinkTest, APlayingChangeWakesTheSyncThread)
{
    // Unlinked: no sync thread takes the wake, the test reads it.
    auto& bridge = makeBridge (false);
    auto& wake = bridge.getSyncWakeEvent();
    wake.wait (0);

    bridge.getParameterManager().setValue (paramid::volume, 0.5f);
    EXPECT_FALSE (wake.wait (0));
    bridge.getParameterManager().setValue (paramid::isPlaying, 1.0f);
    EXPECT_TRUE (wake.wait (0));
    bridge.getParameterManager().setValue (paramid::isPlaying, 0.0f);
    EXPECT_TRUE (wake.wait (0));
}

// The start's report goes at once because the change wakes the thread (the
// test above) and the schedule sends a change at once (its own table);
// the pace figures are benchmarked. Here, on a machine of any load: one
// report of each change, and reports that keep coming while it plays but
// never more than one per 50 ms deadline.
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
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return processor->isPreviewPlaying();
    }));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        const auto r = reports();
        return ! r.empty() && r.back().playing;
    }));

    // Reports go on while it plays, never more often than the interval:
    // counted on the sender's own stamps, which a busy machine only spreads.
    // The schedule itself is tested on an injected clock.
    received.clear();
    ASSERT_TRUE (runWithAudioUntil ([&] {
        return reports().size() >= 10;
    }));
    for (const auto& r : reports())
        EXPECT_TRUE (r.playing);
    const auto stamps = reportStamps();
    const auto sent = (juce::int64) stamps.size();
    const auto deadlines = (stamps.back() - stamps.front()) / bridge::identity::syncIntervalMs;
    EXPECT_LE (sent, deadlines + 3); // each after its own deadline, the ends of the window and two clocks

    received.clear();
    ASSERT_TRUE (server->sendPlaybackControl ({ plom::ipc::PlaybackAction::stop, 0.0, std::nullopt }));
    ASSERT_TRUE (runWithAudioUntil ([&] {
        const auto r = reports();
        return ! r.empty() && ! r.back().playing;
    }));
    runWithAudioUntil ([] {
        return false;
    },
                       500);
    ASSERT_TRUE (handleEverythingTheBridgeSent()); // a second stop sent meanwhile is counted too
    int stops = 0;
    for (const auto& r : reports())
        stops += r.playing ? 0 : 1;
    EXPECT_EQ (stops, 1);
}
} // namespace plom::test
