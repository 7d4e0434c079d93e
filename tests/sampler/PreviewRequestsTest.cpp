#include "support/AudioFixtures.h"

#include "support/HangWatch.h"

#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessorHost.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace plom::sampler;

using namespace plom::test::audio;

namespace
{
class PreviewRequestsTest : public plom::test::MessageLoopTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << server.startError();
    }

    /** A 1 kHz stereo WAV of the given length served as <name>. */
    void serveSound (const juce::String& name, double seconds = 0.25, double rate = 44100.0)
    {
        serveSound (name, makeSine (1000.0, seconds, rate, 2), rate);
    }

    void serveSound (const juce::String& name, const juce::AudioBuffer<float>& sound, double rate,
                     FileKind kind = FileKind::wav)
    {
        const auto file = encode (kind, sound, rate);
        ASSERT_TRUE (server.folder().getChildFile (name).replaceWithData (file.getData(), file.getSize()));
    }

    juce::URL at (const juce::String& path) const { return juce::URL (server.url (path)); }

    void play (BrellixAudioProcessor& p, const juce::String& path, const juce::String& id, double seek = 0.0)
    {
        p.playSample (at (path), id, -1.0, std::nullopt, -1, seek);
    }

    bool allCached (BrellixAudioProcessor& p, const std::vector<juce::URL>& urls)
    {
        return std::all_of (urls.begin(), urls.end(), [&] (const auto& u) {
            return p.isSampleCached (u);
        });
    }

    static DownloadJob::Settings quickTimeouts()
    {
        DownloadJob::Settings s;
        s.fetch.connectionTimeoutMs = 2000;
        s.fetch.stallTimeoutMs = 400;
        return s;
    }

    plom::test::LoopbackHttpServer server { plom::test::makeTempFolder ("served") };
};
} // namespace

TEST_F (PreviewRequestsTest, OfTwoQuickPlaysBothAreCachedButOnlyTheSecondPlays)
{
    serveSound ("first.mp3", makeSine (500.0, 2.0, 44100.0, 2), 44100.0, FileKind::mp3);
    serveSound ("second.mp3", makeSine (1000.0, 2.0, 44100.0, 2), 44100.0, FileKind::mp3);
    plom::test::ProcessorHost host (48000.0, 512);
    auto& processor = host.processor();

    play (processor, "/delay/600/first.mp3", "first");
    play (processor, "/f/second.mp3", "second");

    // In whichever order they end (the first is held back, but a busy
    // machine may decode the second later still).
    ASSERT_TRUE (runUntil ([&] {
        return processor.isSampleCached (at ("/delay/600/first.mp3")) && processor.isSampleCached (at ("/f/second.mp3"));
    }));
    runFor (100); // the last completion has been handled
    EXPECT_EQ (processor.getCurrentSampleId(), "second");
    EXPECT_EQ (processor.getCurrentUrl().toString (false), server.url ("/f/second.mp3"));
    EXPECT_EQ (processor.getParameterManager().getValueTreeState().state[statekey::currentMp3Id].toString(), "second");

    // What sounds is the second sound, converted to the device rate in tune.
    const auto out = host.renderSeconds (1.0);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (measureFrequency (out.getReadPointer (ch, 14400), 28800, 48000.0), 1000.0, 1.0) << ch;
}

TEST_F (PreviewRequestsTest, AMonoSoundPlaysOnBothSides)
{
    serveSound ("mono.flac", makeSine (1000.0, 1.0, 44100.0, 1), 44100.0, FileKind::flac);
    plom::test::ProcessorHost host (48000.0, 512);

    play (host.processor(), "/f/mono.flac", "mono");
    ASSERT_TRUE (runUntil ([&] {
        return host.processor().getCurrentSampleId() == "mono";
    }));

    const auto out = host.renderSeconds (0.8);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (measureFrequency (out.getReadPointer (ch, 9600), 24000, 48000.0), 1000.0, 1.0) << ch;
        EXPECT_NEAR (rmsDecibels (out.getReadPointer (ch, 9600), 24000), rmsDecibels (out.getReadPointer (0, 9600), 24000), 0.1);
        EXPECT_GT (rmsDecibels (out.getReadPointer (ch, 9600), 24000), -20.0) << ch;
    }
}

TEST_F (PreviewRequestsTest, ReplayingTheLoadedSoundSeeksWithoutFetchingOrChangingIt)
{
    serveSound ("long.wav", makeSine (1000.0, 4.0, 48000.0, 2), 48000.0);
    plom::test::ProcessorHost host (48000.0, 512);
    auto& processor = host.processor();

    processor.playSample (at ("/f/long.wav"), "long", 120.0, std::make_pair (0.0, 4.0), 3, 0.0);
    ASSERT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "long";
    }));
    host.renderSeconds (0.2);

    processor.playSample (at ("/f/long.wav"), "long", 90.0, std::make_pair (1.0, 3.0), 5, 2.5);
    host.render (512);
    runFor (50);

    EXPECT_EQ (server.countRequests ("/f/long.wav"), 1);
    EXPECT_EQ (processor.currentSampleBpm.load(), 120.0f); // tempo and key of the loaded sound kept
    EXPECT_EQ (processor.currentSampleKey.load(), 3);
    EXPECT_TRUE (processor.isPreviewPlaying());
    EXPECT_GE (processor.getPreviewPositionSeconds(), 2.5f);
    EXPECT_LT (processor.getPreviewPositionSeconds(), 2.8f);

    host.renderSeconds (0.7); // past 3 s: the loop asked for now (1..3 s) is not applied
    EXPECT_GT (processor.getPreviewPositionSeconds(), 3.1f);
}

TEST_F (PreviewRequestsTest, ALoopLongerThanTheSoundEndsOnItsLastWholeBeat)
{
    // 3.1 s of clicks at 120 bpm (one every 0.5 s) with the loop asked for 0..4 s:
    // it loops 0..3.0 s, so the clicks keep their spacing across the wrap.
    serveSound ("clicks.wav", plom::test::makeClickTrack (120.0, 3.1, 48000.0), 48000.0);
    plom::test::ProcessorHost host (48000.0, 512);
    auto& processor = host.processor();
    host.render (512); // running, as a device does before any sound is asked for

    processor.playSample (at ("/f/clicks.wav"), "clicks", 120.0, std::make_pair (0.0, 4.0), -1, 0.0);
    ASSERT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "clicks";
    }));
    ASSERT_TRUE (processor.isPreviewLooping());

    const auto out = host.renderSeconds (7.0);
    const auto onsets = plom::test::findOnsets (out.getReadPointer (0), out.getNumSamples(), 0.2f, (int) (0.05 * 48000));
    ASSERT_GE (onsets.size(), 12u);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR ((onsets[i] - onsets[i - 1]) / 48000.0, 0.5, 0.012) << "click " << i;
}

TEST_F (PreviewRequestsTest, AtMostSixDownloadsRunAndAPlayRequestGoesFirst)
{
    std::vector<juce::URL> batch;
    for (int i = 0; i < 20; ++i)
    {
        serveSound ("s" + juce::String (i) + ".wav");
        // The first six end one by one, so each freed slot has one taker.
        const auto delayMs = i < 6 ? 150 + 120 * i : 250;
        batch.push_back (at ("/delay/" + juce::String (delayMs) + "/s" + juce::String (i) + ".wav"));
    }

    BrellixAudioProcessor processor;
    processor.prefetchSamples (batch);
    play (processor, "/delay/250/s15.wav", "fifteen"); // waits in the prefetch queue: moved ahead
    play (processor, "/delay/250/s15.wav", "fifteen"); // the same sound once more: not queued twice

    ASSERT_TRUE (runUntil ([&] {
        return allCached (processor, batch);
    }));
    // The server counts a request until its handler returns, which can be a
    // moment after the job has its last byte and the next job has started: one
    // request of overlap is the server's view, not a seventh job. (The queue's
    // own tests hold the limit exactly.) On a loaded machine the first six may
    // not all overlap.
    EXPECT_LE (server.maxActiveRequests(), PreviewDownloadQueue::maxRunningJobs + 1);
    EXPECT_GE (server.maxActiveRequests(), 2);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 20u);
    auto positionOf = [&] (const juce::String& path) {
        for (size_t i = 0; i < requests.size(); ++i)
            if (requests[i].path == path)
                return (int) i;
        return -1;
    };

    // The play request is served before every prefetch entry that was waiting.
    const auto fifteen = positionOf ("/delay/250/s15.wav");
    for (int i = 6; i < 20; ++i)
    {
        if (i != 15)
        {
            EXPECT_LT (fifteen, positionOf ("/delay/250/s" + juce::String (i) + ".wav")) << i;
        }
    }
    EXPECT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "fifteen";
    }));

    // Cached sounds are never fetched again.
    processor.prefetchSamples (batch);
    play (processor, "/delay/510/s3.wav", "three");
    ASSERT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "three";
    }));
    EXPECT_EQ (server.requests().size(), 20u);
}

TEST_F (PreviewRequestsTest, ANewPrefetchBatchDropsTheWaitingOneAndSkipsWhatIsInFlight)
{
    std::vector<juce::URL> first, second;
    for (int i = 0; i < 10; ++i)
    {
        serveSound ("a" + juce::String (i) + ".wav");
        first.push_back (at ("/delay/400/a" + juce::String (i) + ".wav"));
    }
    serveSound ("b.wav");
    second = { first[0], first[1], at ("/f/b.wav") }; // two of them already in flight

    BrellixAudioProcessor processor;
    processor.prefetchSamples (first);
    processor.prefetchSamples (second);

    ASSERT_TRUE (runUntil ([&] {
        return allCached (processor, second);
    }));
    runFor (500);

    EXPECT_EQ (server.countRequests ("/delay/400/a0.wav"), 1);
    EXPECT_EQ (server.countRequests ("/f/b.wav"), 1);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ (server.countRequests ("/delay/400/a" + juce::String (i) + ".wav"), 0) << i;
    EXPECT_EQ (server.requests().size(), 7u); // the six first started, then b
}

TEST_F (PreviewRequestsTest, FailedAddressesFreeTheirSlotsAndAreNotPlayed)
{
    serveSound ("good.wav");
    juce::Random random (3);
    juce::MemoryBlock junk (5000);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) random.nextInt (256);
    server.folder().getChildFile ("junk.wav").replaceWithData (junk.getData(), junk.getSize());

    BrellixAudioProcessor processor;
    processor.setPreviewDownloadSettings (quickTimeouts());

    const char* failing[] = { "/status/404", "/status/500", "/stall/0/good.wav", "/stall/100/good.wav",
                              "/cut/good.wav", "/f/junk.wav", "/f/missing.wav" };
    int n = 0;
    for (const auto* path : failing)
        play (processor, path, "failing" + juce::String (n++));
    processor.playSample (juce::URL ("http://127.0.0.1:1/refused.wav"), "refused", -1.0, std::nullopt, -1, 0.0);
    processor.playSample (juce::URL ("file:///etc/passwd"), "file", -1.0, std::nullopt, -1, 0.0);

    // Every one of them was the newest for a moment; none may hold a slot or play.
    ASSERT_TRUE (runUntil ([&] {
        return std::none_of (std::begin (failing), std::end (failing),
                             [&] (const char* p) {
            return processor.isDownloadInFlight (at (p));
        });
    }));
    EXPECT_EQ (processor.getCurrentSampleId(), "");

    play (processor, "/f/good.wav", "good");
    ASSERT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "good";
    }));
    for (const auto* path : failing)
        EXPECT_FALSE (processor.isSampleCached (at (path))) << path;
}

TEST_F (PreviewRequestsTest, DestroyingTheProcessorEndsDownloadsWhoseSourcesStillSend)
{
    // Sources that keep sending, above any floor, for far longer than the
    // suite waits for anything, to jobs with no time-out that could end
    // them: only the processor's own ending stops them.
    std::vector<juce::URL> slow;
    for (int i = 0; i < 6; ++i)
    {
        serveSound ("st" + juce::String (i) + ".wav", 2.0); // 350 KB each
        slow.push_back (at ("/slow/1000/st" + juce::String (i) + ".wav"));
    }

    auto settings = quickTimeouts();
    settings.fetch.connectionTimeoutMs = 10 * plom::test::eventWaitMs;
    settings.fetch.stallTimeoutMs = 10 * plom::test::eventWaitMs;
    settings.fetch.overallTimeoutMs = 0;
    settings.fetch.minBytesPerSecond = 0;

    auto processor = std::make_unique<BrellixAudioProcessor>();
    processor->setPreviewDownloadSettings (settings);
    processor->prefetchSamples (slow);
    ASSERT_TRUE (runUntil ([&] {
        return server.requests().size() == 6;
    }));

    plom::test::runWithoutHanging ("destroying the processor during six endless downloads", [&] {
        processor.reset();
    });

    runFor (200); // completions posted by the ending jobs find no processor
}

TEST_F (PreviewRequestsTest, ADeviceRateChangeFlushesSoundsDecodedForTheOldRate)
{
    serveSound ("tone.wav");
    BrellixAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    play (processor, "/f/tone.wav", "tone");
    ASSERT_TRUE (runUntil ([&] {
        return processor.isSampleCached (at ("/f/tone.wav"));
    }));

    processor.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (processor.isSampleCached (at ("/f/tone.wav")));

    // The loaded sound again: what is loaded was made for the old rate, so it
    // is fetched and converted once more rather than restarted off speed.
    play (processor, "/f/tone.wav", "tone");
    ASSERT_TRUE (runUntil ([&] {
        return processor.isSampleCached (at ("/f/tone.wav"));
    }));
    EXPECT_EQ (server.countRequests ("/f/tone.wav"), 2);
}

TEST_F (PreviewRequestsTest, ASoundDecodedWhileTheDeviceRateChangedIsFetchedAgainForTheNewRate)
{
    serveSound ("late.wav");
    BrellixAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    play (processor, "/delay/300/late.wav", "late");
    ASSERT_TRUE (runUntil ([&] {
        return server.requests().size() == 1;
    }));
    processor.prepareToPlay (48000.0, 512);

    ASSERT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "late";
    }));
    EXPECT_EQ (server.countRequests ("/delay/300/late.wav"), 2);
    EXPECT_TRUE (processor.isSampleCached (at ("/delay/300/late.wav")));
}

TEST_F (PreviewRequestsTest, HostileHeadersNeverStopLaterPreviews)
{
    serveSound ("good.wav");
    std::vector<juce::URL> hostile;
    for (int i = 0; i < 4; ++i)
    {
        // Eight channels of 599 s (920 MB as floats), and 17 GB as floats, in 44 bytes each.
        const auto eight = wavHeaderClaiming (8, 48000, 16, 8u * 2u * 599u * 48000u);
        const auto huge = wavHeaderClaiming (8, 1'000'000, 8, 0xffffffffu);
        const auto eightName = "eight" + juce::String (i) + ".wav";
        const auto hugeName = "huge" + juce::String (i) + ".wav";
        ASSERT_TRUE (server.folder().getChildFile (eightName).replaceWithData (eight.getData(), eight.getSize()));
        ASSERT_TRUE (server.folder().getChildFile (hugeName).replaceWithData (huge.getData(), huge.getSize()));
        hostile.push_back (at ("/f/" + eightName));
        hostile.push_back (at ("/f/" + hugeName));
    }

    plom::test::ProcessorHost host (48000.0, 512);
    auto& processor = host.processor();
    processor.prefetchSamples (hostile);
    for (size_t i = 0; i < hostile.size(); ++i)
        processor.playSample (hostile[i], "hostile" + juce::String ((int) i), -1.0, std::nullopt, -1, 0.0);

    ASSERT_TRUE (runUntil ([&] {
        return server.requests().size() == hostile.size();
    }));
    ASSERT_TRUE (runUntil ([&] {
        return std::none_of (hostile.begin(), hostile.end(), [&] (const auto& u) {
            return processor.isDownloadInFlight (u);
        });
    }));
    EXPECT_EQ (processor.getCurrentSampleId(), "");
    for (const auto& url : hostile)
        EXPECT_FALSE (processor.isSampleCached (url)) << url.toString (false);

    play (processor, "/f/good.wav", "good");
    ASSERT_TRUE (runUntil ([&] {
        return processor.getCurrentSampleId() == "good";
    }));
    const auto out = host.renderSeconds (0.2);
    EXPECT_NEAR (measureFrequency (out.getReadPointer (0, 2400), 4800, 48000.0), 1000.0, 5.0);
}

TEST_F (PreviewRequestsTest, SlowServersHoldingEverySlotGiveThemBackToAPlayRequest)
{
    serveSound ("good.wav");
    for (int i = 0; i < PreviewDownloadQueue::maxRunningJobs; ++i)
        serveSound ("long" + juce::String (i) + ".wav", 6.0); // 1 MB each: minutes at 4 KB/s

    struct Case
    {
        const char* name;
        const char* pathStart;
        int overallTimeoutMs;
    };
    const Case cases[] = {
        { "bodies at 20 B/s", "/slow/20/long", 0 },
        { "headers at 20 B/s", "/dripheaders/20/long", 0 },
        { "4 KB/s, above the floor but minutes long", "/slow/4000/long", 2000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = server.requests().size();

        auto settings = quickTimeouts();
        settings.fetch.stallTimeoutMs = 30000; // bytes keep coming: only the floor or the deadline ends them
        settings.fetch.minBytesPerSecond = 1024;
        settings.fetch.lowSpeedWindowMs = 1000;
        settings.fetch.overallTimeoutMs = c.overallTimeoutMs;

        BrellixAudioProcessor processor;
        processor.setPreviewDownloadSettings (settings);

        std::vector<juce::URL> slow;
        for (int i = 0; i < PreviewDownloadQueue::maxRunningJobs; ++i)
            slow.push_back (at (juce::String (c.pathStart) + juce::String (i) + ".wav"));
        processor.prefetchSamples (slow);
        ASSERT_TRUE (runUntil ([&] {
            return server.requests().size() == before + slow.size();
        }));

        play (processor, "/f/good.wav", "good");
        ASSERT_TRUE (runUntil ([&] {
            return processor.getCurrentSampleId() == "good";
        }));

        ASSERT_TRUE (runUntil ([&] {
            return std::none_of (slow.begin(), slow.end(), [&] (const auto& u) {
                return processor.isDownloadInFlight (u);
            });
        }));
        for (const auto& url : slow)
            EXPECT_FALSE (processor.isSampleCached (url)) << url.toString (true);
    }
}
