// The editor's playback reports with the real preview player, driven like a host.

#include "sampler/BrellixAudioProcessorEditor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/ProcessorHost.h"
#include "support/TestEnvironment.h"
#include "support/TestSignals.h"
#include "webui/PageTestSupport.h"
#include "webui/WebGUIComponent.h"

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

namespace
{
// Sample rate for both the host and the test sines, so that 480 samples make exactly 10 ms.
constexpr double rate = 48000.0;
// 480 samples at 48 kHz is 10 ms. It is both the host's block size and the audio rendered in each
// turn.
constexpr int tenMilliseconds = 480;

// Drives the editor against a processor inside ProcessorHost and records each event sent to the
// page, together with the fake clock's value when it went out.
class EditorPlaybackTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        // Both vectors grow together here, one entry per script, so seekTimes can pair each event
        // with its time by index.
        WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) {
            capture (script);
            eventTimes.push_back (now);
        });
        // The editor reads this clock instead of real time, so its report spacing follows the
        // turns the test plays.
        BrellixAudioProcessorEditor::setClockForTesting ([this] {
            return now;
        });
        // Made after both hooks are installed, so events sent while it is being built already
        // reach the capture.
        editor = std::make_unique<BrellixAudioProcessorEditor> (host.processor());
    }

    void TearDown() override
    {
        // The editor goes first, while the sink and clock it may still call are in place.
        editor.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
        BrellixAudioProcessorEditor::setClockForTesting ({});
    }

    void play (double seconds, bool loop)
    {
        auto& processor = host.processor();
        // Playback is started from the load callback, with the processor captured by reference.
        host.loadPreview (makeSine (440.0, seconds, rate), -1.0f, -1, loop,
                          [&processor] (SamplePlayer&) {
            processor.startPlaybackHoldingLock (false);
        });
    }

    /** Audio, the editor's clock and the message thread in turns, 10 ms a turn. */
    void playTurn()
    {
        // Audio runs first, so when the clock moves on and the message loop runs, the editor's
        // tick sees the position that audio just reached.
        host.render (tenMilliseconds);
        now += 10;
        runFor (10);
    }

    void runPlayback (double seconds)
    {
        // Seconds become whole 10 ms turns. The product is truncated, so 0.9 gives about 90 turns.
        for (int step = 0; step < (int) (seconds * 100.0); ++step)
            playTurn();
    }

    /** Plays on until the predicate holds or the sound has ended. */
    bool playUntil (const std::function<bool()>& predicate)
    {
        // The predicate is checked before any turn, so one that already holds returns true at
        // once.
        while (! predicate())
        {
            // An isPlaying parameter of zero means the sound has ended, so the wait gives up with
            // false instead of looping forever.
            if (host.processor().getParameterManager().getValue (paramid::isPlaying) == 0.0f)
                return false;

            playTurn();
        }

        return true;
    }

    std::vector<juce::int64> seekTimes()
    {
        std::vector<juce::int64> times;
        const auto events = capture.events();
        // Relies on capture and eventTimes never being cleared apart, which this fixture never
        // does.
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].eventType == "Web::onSeekChanged")
                times.push_back (eventTimes[i]);
        return times;
    }

    ProcessorHost host { rate, tenMilliseconds };
    EventCapture capture;
    juce::int64 now = 1000;              // the editor's clock, in milliseconds
    std::vector<juce::int64> eventTimes; // the clock when each event went out
    std::unique_ptr<BrellixAudioProcessorEditor> editor;
};
} // namespace

TEST_F (EditorPlaybackTest, PositionsRiseAtMostEveryFiftyMilliseconds)
{
    // A two-second sine is longer than a second, so its reports carry rising values below 2.0
    // rather than a fixed 1.0.
    play (2.0, false);
    ASSERT_TRUE (playUntil ([this] {
        return capture.eventsNamed ("Web::onSeekChanged").size() >= 4;
    }));

    EXPECT_EQ (capture.eventsNamed ("Web::onStart").size(), 1u);

    const auto seeks = capture.eventsNamed ("Web::onSeekChanged");
    const auto times = seekTimes();

    for (size_t i = 1; i < seeks.size(); ++i)
    {
        EXPECT_GT (static_cast<double> (seeks[i].data), static_cast<double> (seeks[i - 1].data));
        EXPECT_LT (static_cast<double> (seeks[i].data), 2.0);
        // Stamps come from the fake clock in 10 ms turns, so each gap is at least five turns.
        EXPECT_GE (times[i] - times[i - 1], 50);
    }
}

TEST_F (EditorPlaybackTest, AShortSampleReportsOneAndStopsAtItsEnd)
{
    // 0.9 s of turns outlasts the half-second sample.
    play (0.5, false);
    runPlayback (0.9);

    const auto seeks = capture.eventsNamed ("Web::onSeekChanged");
    ASSERT_FALSE (seeks.empty());
    for (const auto& seek : seeks)
        EXPECT_DOUBLE_EQ (static_cast<double> (seek.data), 1.0);

    // Played to its end: the editor's next tick stops it.
    ASSERT_TRUE (runUntil ([this] {
        return ! capture.eventsNamed ("Web::onStop").empty();
    }));
    EXPECT_EQ (host.processor().getParameterManager().getValue (paramid::isPlaying), 0.0f);
    EXPECT_EQ (capture.eventsNamed ("Web::onStop").size(), 1u);
}

TEST_F (EditorPlaybackTest, ALoopingSampleKeepsPlayingPastItsEnd)
{
    // A looping 0.3 s sound played for 0.8 s wraps past its end twice, yet it must neither stop
    // nor send onStop.
    play (0.3, true);
    runPlayback (0.8);

    EXPECT_EQ (host.processor().getParameterManager().getValue (paramid::isPlaying), 1.0f);
    EXPECT_TRUE (capture.eventsNamed ("Web::onStop").empty());
}
