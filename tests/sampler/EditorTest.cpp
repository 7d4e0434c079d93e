// The editor: size rules, playback reports to the page, end-of-sample stop.

#include "sampler/BrellixAudioProcessor.h"
#include "sampler/BrellixAudioProcessorEditor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/TestEnvironment.h"
#include "webui/EditorSizing.h"
#include "webui/PageTestSupport.h"
#include "webui/WebGUIComponent.h"

#include <limits>
#include <thread>
#include <vector>

using namespace plom::sampler;

using namespace plom::test;
using namespace plom::webui;

namespace
{
// A main display of the given size and dpi, with a user area 40 pixels shorter, as a taskbar would
// leave.
sizing::DisplayInfo displayOf (int width, int height, float dpi)
{
    sizing::DisplayInfo display;
    display.hasMain = true;
    display.totalArea = { 0, 0, width, height };
    display.userArea = { 0, 0, width, height - 40 };
    display.dpi = dpi;
    return display;
}
} // namespace

TEST (EditorSizing, ScalesAndLimitsFollowTheDisplay)
{
    // A 2304 x 1440 display at 96 dpi gives a scale of 1 for both the display scale and the auto
    // scale.
    const auto reference = displayOf (2304, 1440, 96.0f);
    EXPECT_FLOAT_EQ (sizing::displayScaleFor (reference), 1.0f);
    EXPECT_FLOAT_EQ (sizing::autoScaleFor (reference), 1.0f);
    auto range = sizing::pluginScaleRange (1.0f);
    EXPECT_NEAR (range.minimum, 0.6667f, 1e-4f);
    EXPECT_FLOAT_EQ (range.maximum, 1.875f);
    // Limits are taken at the largest plugin scale, which is 1.875 here.
    const auto limits = sizing::sizeLimitsFor (range.maximum);
    EXPECT_EQ (limits.minimumWidth, 980);
    EXPECT_EQ (limits.minimumHeight, 500);
    EXPECT_EQ (limits.maximumWidth, 2287);
    EXPECT_EQ (limits.maximumHeight, 1350);

    // On a 3840 x 2160 display at 144 dpi, the range's minimum equals the display scale of 1.581,
    // and the auto scale of 2.372 lies between that minimum and the maximum.
    const auto big = displayOf (3840, 2160, 144.0f);
    EXPECT_NEAR (sizing::displayScaleFor (big), 1.581f, 1e-3f);
    const float autoScale = sizing::autoScaleFor (big);
    EXPECT_NEAR (autoScale, 2.372f, 1e-3f);
    range = sizing::pluginScaleRange (autoScale);
    EXPECT_NEAR (range.minimum, 1.581f, 1e-3f);
    EXPECT_NEAR (range.maximum, 4.447f, 1e-3f);

    // A default DisplayInfo, with no main display set, falls back to a scale of 1.
    sizing::DisplayInfo none;
    EXPECT_FLOAT_EQ (sizing::displayScaleFor (none), 1.0f);
    EXPECT_FLOAT_EQ (sizing::autoScaleFor (none), 1.0f);

    // The maximum never falls below the minimum size.
    const auto tiny = sizing::sizeLimitsFor (0.5f);
    EXPECT_EQ (tiny.maximumWidth, 980);
    EXPECT_EQ (tiny.maximumHeight, 500);
}

TEST (EditorSizing, InitialPluginSizeZoomAndHeightScale)
{
    sizing::DisplayInfo none;
    // A width of 900 is raised to the 980 minimum, while the height of 600 stays.
    EXPECT_EQ (sizing::initialPluginSize (900, 600, 1.0f, none), juce::Point<int> (980, 600));
    // A zero height takes 720, so at zoom 0.9 the size 1220 x 720 becomes 1098 x 648.
    EXPECT_EQ (sizing::initialPluginSize (1220, 0, 0.9f, none), juce::Point<int> (1098, 648));
    // An oversized request is cut to the display's user area of 1920 x 1040, not its total area.
    EXPECT_EQ (sizing::initialPluginSize (5000, 3000, 1.0f, displayOf (1920, 1080, 96.0f)), juce::Point<int> (1920, 1040));

    // The size is 1220 x 720 times zoom times auto scale. For example, 1.5 x 1.2 = 1.8 gives 2196
    // x 1296.
    EXPECT_EQ (sizing::zoomedSize (1.0f, 1.0f, none), juce::Point<int> (1220, 720));
    EXPECT_EQ (sizing::zoomedSize (1.5f, 1.2f, none), juce::Point<int> (2196, 1296));
    // Zoomed sizes are cut to the user area as well.
    EXPECT_EQ (sizing::zoomedSize (2.0f, 1.0f, displayOf (1920, 1080, 96.0f)), juce::Point<int> (1920, 1040));

    EXPECT_FLOAT_EQ (sizing::clampScale (0.1f, { 0.65f, 1.875f }), 0.65f);
    EXPECT_FLOAT_EQ (sizing::clampScale (3.0f, { 0.65f, 1.875f }), 1.875f);
    // The scale for a height is the height over 720. So 900 / 720 = 1.25, while 100 / 720 falls
    // below the range and is clamped to 0.65.
    EXPECT_FLOAT_EQ (sizing::scaleForHeight (900, { 0.65f, 1.875f }), 1.25f);
    EXPECT_FLOAT_EQ (sizing::scaleForHeight (100, { 0.65f, 1.875f }), 0.65f);
}

TEST (EditorSizing, SavedSidesFromAHostileSettingsFileStayUsable)
{
    const struct
    {
        juce::var stored;
        int expected;
    } cases[] = {
        { 1300, 1300 },
        { 1300.7, 1300 },
        { juce::int64 (1) << 40, sizing::largestSavedSide },
        { 1.0e300, sizing::largestSavedSide },
        { -1.0e300, 0 },
        { -5, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 1220 },
        { std::numeric_limits<double>::infinity(), 1220 },
        { "1300", 1220 },
        { juce::var(), 1220 },
        { juce::Array<juce::var> { 1, 2 }, 1220 },
    };

    // Whole numbers pass and fractions are truncated. Values too large clamp to largestSavedSide
    // and negatives to 0. NaN, infinity, strings, void and arrays give the default passed in,
    // 1220.
    for (const auto& c : cases)
        EXPECT_EQ (sizing::savedSide (c.stored, 1220), c.expected) << c.stored.toString();
}

//==============================================================================
class EditorTest : public MessageLoopTest
{
protected:
    // Builds a bare processor and an editor whose preview engine is a fake sharing `engine`. Tests
    // set playback readings and count stops directly, under the fake clock and event capture.
    void SetUp() override
    {
        WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) {
            capture (script);
            eventTimes.push_back (now);
        });
        BrellixAudioProcessorEditor::setClockForTesting ([this] {
            return now;
        });
        processor = std::make_unique<BrellixAudioProcessor>();
        parameters = &processor->getParameterManager();
        // The fake takes the shared state, so writes through `engine` reach the editor's engine
        // after it has been handed over.
        editor = std::make_unique<BrellixAudioProcessorEditor> (*processor, std::make_unique<FakePreviewEngine> (engine));
    }

    void TearDown() override
    {
        // The editor was built on *processor, so it is destroyed first, then the processor, then
        // the hooks.
        editor.reset();
        processor.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
        BrellixAudioProcessorEditor::setClockForTesting ({});
    }

    /** Any thread: the manager was fetched on the message thread. */
    void setPlaying (float value) { parameters->setValue (paramid::isPlaying, value); }

    EventCapture capture;
    juce::int64 now = 1000;              // the editor's clock, in milliseconds
    std::vector<juce::int64> eventTimes; // the clock when each event went out
    // Shared with the fake engine inside the editor, and kept alive for both by the shared
    // pointer.
    std::shared_ptr<FakePreviewEngine::State> engine = std::make_shared<FakePreviewEngine::State>();
    std::unique_ptr<BrellixAudioProcessor> processor;
    brellix::ParameterManager* parameters = nullptr;
    std::unique_ptr<BrellixAudioProcessorEditor> editor;
};

TEST_F (EditorTest, PluginEditorTakesThePageHostAndGivesItBackOnDestruction)
{
    // The editor holds the processor's page host. The processor hands out the same component,
    // sized to the editor's bounds.
    auto host = editor->getPageHost();
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (processor->getWebGUIComponent(), host);
    EXPECT_EQ (host->getBounds(), editor->getLocalBounds());
    EXPECT_GE (editor->getWidth(), 980);

    // The tempo goes to the page at once, theme on request.
    EXPECT_EQ (capture.names(), std::vector<juce::String> { "Web::onBPMChanged" });
    editor->applyTheme();
    const auto themes = capture.eventsNamed ("Web::onThemeChanged");
    ASSERT_EQ (themes.size(), 1u);
    // The theme event's data is true.
    EXPECT_EQ (themes[0].json, "{\"eventType\":\"Web::onThemeChanged\",\"data\":true}");

    // Destroying the editor gives the component back, so the processor then reports none.
    editor.reset();
    EXPECT_EQ (processor->getWebGUIComponent(), nullptr);
}

TEST_F (EditorTest, HeightKeepsTheScalePropertyAndHostScalingIsIgnored)
{
    const auto range = editor->getScaleRange();
    // A height of 900 gives 900 / 720 = 1.25, which is stored within the scale range as the
    // state's scaleFactor.
    editor->setSize (1220, 900);
    const auto& state = processor->getParameterManager().getValueTreeState().state;
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (state[statekey::scaleFactor])), juce::jlimit (range.minimum, range.maximum, 1.25f));

    const auto bounds = editor->getBounds();
    // A host's scale factor leaves the bounds untouched.
    editor->setScaleFactor (2.0f);
    EXPECT_EQ (editor->getBounds(), bounds);
}

TEST_F (EditorTest, FirstZoomResizesAndStoresTheSize)
{
    editor->applyZoom (1.0f); // differs from the stored resolution 100
    const auto expected = sizing::zoomedSize (1.0f, editor->getAutoScale(), sizing::currentMainDisplay());
    EXPECT_EQ (editor->getWidth(), expected.x);
    EXPECT_EQ (editor->getHeight(), expected.y);
    EXPECT_EQ (static_cast<int> (processor->getPreferences().getValue (prefkey::width)), expected.x);
    EXPECT_EQ (static_cast<int> (processor->getPreferences().getValue (prefkey::height)), expected.y);

    // A marker width. If the same zoom resized the editor again, it would overwrite this 1.
    processor->getPreferences().setValue (prefkey::width, 1);
    editor->applyZoom (1.0f); // same zoom: nothing
    EXPECT_EQ (static_cast<int> (processor->getPreferences().getValue (prefkey::width)), 1);
}

//==============================================================================
/** The editor as a host makes it (the processor's active editor), so that the
    page host's posted zoom requests reach it. */
class PostedZoomTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        // The sink drops every script, since these tests look only at sizes.
        WebGUIComponent::setScriptSinkForTesting ([] (const juce::String&) {});
        processor = std::make_unique<BrellixAudioProcessor>();
        // Made through the processor as a host would make it, so the processor knows it as its
        // active editor.
        editor = dynamic_cast<BrellixAudioProcessorEditor*> (processor->createEditorIfNeeded());
    }

    void TearDown() override
    {
        // Torn down as a host would do it: taken off the desktop, then the processor is told, then
        // the raw pointer is deleted. The processor is told before the delete so that it drops its
        // pointer first.
        if (editor != nullptr)
        {
            editor->removeFromDesktop();
            processor->editorBeingDeleted (editor);
            delete editor;
        }

        processor.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
    }

    std::unique_ptr<BrellixAudioProcessor> processor;
    BrellixAudioProcessorEditor* editor = nullptr;
};

// Inside a VST3 host on Linux posted work runs on JUCE's own plug-in thread
// until the host puts the editor in its window, while the host's thread builds
// that window: the page host's first zoom waits for the window.
TEST_F (PostedZoomTest, TheFirstZoomWaitsUntilTheEditorIsInAWindow)
{
    ASSERT_NE (editor, nullptr);
    const auto initial = editor->getBounds();

    struct ResizeCounter : juce::ComponentListener
    {
        // Counts only resizes, not plain moves.
        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { resizes += wasResized ? 1 : 0; }
        int resizes = 0;
    } counter;

    editor->addComponentListener (&counter);
    runFor (200); // the page host's first zoom request arrives
    editor->removeComponentListener (&counter);
    // Outside a window the request is held, so no resize happens at all.
    EXPECT_EQ (counter.resizes, 0);
    EXPECT_EQ (editor->getBounds(), initial);

    // Once the editor is on the desktop, the held zoom applies at once, without running the
    // message loop.
    editor->addToDesktop (0);
    const auto zoomed = sizing::zoomedSize (1.0f, editor->getAutoScale(), sizing::currentMainDisplay());
    EXPECT_NE (zoomed.x, initial.getWidth());
    EXPECT_EQ (editor->getWidth(), zoomed.x);
    EXPECT_EQ (editor->getHeight(), zoomed.y);
    EXPECT_EQ (static_cast<int> (processor->getPreferences().getValue (prefkey::width)), zoomed.x);

    // In a window, later requests apply as they come.
    editor->getPageHost()->setZoom (1.25);
    const auto larger = sizing::zoomedSize (1.25f, editor->getAutoScale(), sizing::currentMainDisplay());
    EXPECT_TRUE (runUntil ([&] {
        return editor->getHeight() == larger.y;
    }));
}

TEST_F (EditorTest, StartAndStopOncePerChangeFromAnyThread)
{
    capture.clear();
    // The second 1.0 is no change and sends nothing.
    setPlaying (1.0f);
    setPlaying (1.0f);
    EXPECT_EQ (capture.names(), std::vector<juce::String> { "Web::onStart" });
    // The start carries an empty ID here.
    EXPECT_EQ (capture.events()[0].json, "{\"eventType\":\"Web::onStart\",\"data\":{\"ID\":\"\"}}");

    std::thread audio ([this] {
        setPlaying (0.0f);
    });
    audio.join();
    EXPECT_EQ (capture.names().size(), 1u); // recorded only; the timer publishes
    ASSERT_TRUE (runUntil ([this] {
        return capture.names().size() == 2;
    }));
    EXPECT_EQ (capture.names()[1], "Web::onStop");
    // A further 120 ms brings no repeat.
    runFor (120);
    EXPECT_EQ (capture.names().size(), 2u);
}

TEST_F (EditorTest, VeryShortSamplesStopOneHundredMillisecondsLater)
{
    // A 0.1 s sound holds its stop back for 100 ms of the editor's clock.
    engine->lengthSeconds = 0.1;
    setPlaying (1.0f);
    capture.clear();
    eventTimes.clear();

    const auto stoppedAt = now;
    setPlaying (0.0f);
    EXPECT_TRUE (capture.events().empty());

    // Held while the clock stands still, however long the wait: only the
    // clock's 100 ms let it go.
    runFor (150);
    // 99 ms after the stop, it is still held.
    now = stoppedAt + 99;
    runFor (150);
    EXPECT_TRUE (capture.events().empty());

    now = stoppedAt + 100;
    ASSERT_TRUE (runUntil ([this] {
        return ! capture.events().empty();
    }));
    EXPECT_EQ (capture.names(), std::vector<juce::String> { "Web::onStop" });
    // The stop goes out stamped exactly 100 ms after it was made.
    EXPECT_EQ (eventTimes[0], stoppedAt + 100);

    // Gone before the delay: nothing arrives, nothing breaks.
    setPlaying (1.0f);
    setPlaying (0.0f);
    capture.clear();
    // The editor goes while a stop is still held.
    editor.reset();
    runFor (200);
    EXPECT_TRUE (capture.eventsNamed ("Web::onStop").empty());
}

// Changes made off the message thread between two of the editor's ticks (the
// message loop does not run meanwhile): every one reaches the page, in order.
TEST_F (EditorTest, EveryPlayingChangeWithinOneTickReachesThePageInOrder)
{
    // One sequence of playing values set from another thread within a single tick, with the events
    // it must produce.
    struct Case
    {
        const char* name;
        float before;
        std::vector<float> changes;
        std::vector<juce::String> expected;
    };

    const juce::String start ("Web::onStart"), stop ("Web::onStop");
    // Repeats of the same value collapse, while a NaN after a stop yields a second stop.
    const Case cases[] {
        { "stop, start", 1.0f, { 0.0f, 1.0f }, { stop, start } },
        { "start, stop", 0.0f, { 1.0f, 0.0f }, { start, stop } },
        { "start, stop, start", 0.0f, { 1.0f, 0.0f, 1.0f }, { start, stop, start } },
        { "stop, start, stop", 1.0f, { 0.0f, 1.0f, 0.0f }, { stop, start, stop } },
        { "stop, stop again, start, start again", 1.0f, { 0.0f, 0.0f, 1.0f, 1.0f }, { stop, start } },
        { "the same value only", 1.0f, { 1.0f, 1.0f }, {} },
        { "stop, not a number, start", 1.0f, { 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f }, { stop, stop, start } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from its own `before` value, with 60 ms of loop so that this state is
        // published before the capture is cleared.
        setPlaying (c.before);
        runFor (60);
        capture.clear();

        std::thread audio ([&] {
            for (auto value : c.changes)
                setPlaying (value);
        });
        audio.join();
        EXPECT_TRUE (capture.events().empty()); // recorded only; the timer publishes

        // The result goes unchecked, since the comparison below shows any shortfall.
        runUntil ([&] {
            return capture.names().size() >= c.expected.size();
        });
        runFor (100); // and nothing more follows
        EXPECT_EQ (capture.names(), c.expected);
    }
}

// A stop heard off the message thread and a start on it before the next tick:
// the page hears the stop first and ends up playing.
TEST_F (EditorTest, AStartOnTheMessageThreadComesAfterAStopRecordedBeforeIt)
{
    setPlaying (1.0f);
    capture.clear();

    std::thread audio ([this] {
        setPlaying (0.0f);
    });
    audio.join();
    // On the message thread, the start first sends the stop still recorded and then itself, with
    // no loop run between them.
    setPlaying (1.0f);

    EXPECT_EQ (capture.names(), (std::vector<juce::String> { "Web::onStop", "Web::onStart" }));
    runFor (120);
    EXPECT_EQ (capture.names().size(), 2u);
}

// The held-back stop of a very short sound never overtakes a start that
// follows it: it goes out at once, before the start.
TEST_F (EditorTest, AHeldBackStopIsSentBeforeAStartThatFollowsIt)
{
    engine->lengthSeconds = 0.1;
    setPlaying (1.0f);
    capture.clear();

    // Held back, since the sound is 0.1 s long.
    setPlaying (0.0f);
    EXPECT_TRUE (capture.events().empty());
    // The start forces the held stop out ahead of it.
    setPlaying (1.0f);
    EXPECT_EQ (capture.names(), (std::vector<juce::String> { "Web::onStop", "Web::onStart" }));

    now += 200;
    runFor (200); // the stop's delay runs out: nothing is sent twice
    EXPECT_EQ (capture.names().size(), 2u);

    // From another thread within one tick, the same.
    capture.clear();
    // Both changes land within one tick from another thread, and the order still holds.
    std::thread audio ([this] {
        setPlaying (0.0f);
        setPlaying (1.0f);
    });
    audio.join();
    ASSERT_TRUE (runUntil ([this] {
        return capture.names().size() >= 2;
    }));
    runFor (200);
    EXPECT_EQ (capture.names(), (std::vector<juce::String> { "Web::onStop", "Web::onStart" }));
}

TEST_F (EditorTest, PositionReportsAtMostEveryFiftyMilliseconds)
{
    // The fake reports a playing player, so the editor's ticks read positions from it.
    engine->reading.hasPlayer = true;
    engine->reading.isPlaying = true;
    capture.clear();
    eventTimes.clear();

    // Playback moves on 10 ms by the editor's clock at each turn of the loop.
    int step = 0;
    // Each loop turn moves the clock 10 ms and the position 0.01 s (0.001 normalised), until four
    // position events arrive.
    ASSERT_TRUE (runUntil ([&] {
        ++step;
        now += 10;
        engine->reading.positionSeconds = step * 0.01;
        engine->reading.positionNormalised = step * 0.001;
        return capture.eventsNamed ("Web::onSeekChanged").size() >= 4;
    }));

    const auto seeks = capture.eventsNamed ("Web::onSeekChanged");
    for (size_t i = 1; i < seeks.size(); ++i)
    {
        EXPECT_GT (static_cast<double> (seeks[i].data), static_cast<double> (seeks[i - 1].data));
        // Stamps show the 50 ms spacing by the fake clock.
        EXPECT_GE (eventTimes[i] - eventTimes[i - 1], 50);
    }

    // A sample of at most a second always reports 1.0.
    engine->lengthSeconds = 0.8;
    capture.clear();
    step = 0;
    ASSERT_TRUE (runUntil ([&] {
        ++step;
        now += 10;
        // The position moves on from 0.3 s, yet every report stays 1.0.
        engine->reading.positionSeconds = 0.3 + step * 0.01;
        return capture.eventsNamed ("Web::onSeekChanged").size() >= 2;
    }));
    for (const auto& seek : capture.eventsNamed ("Web::onSeekChanged"))
        EXPECT_DOUBLE_EQ (static_cast<double> (seek.data), 1.0);
    EXPECT_FALSE (capture.eventsNamed ("Web::onSeekChanged").empty());
}

TEST_F (EditorTest, StopsANonLoopingSampleAtItsEndOnly)
{
    // The position is fully at the end, but the sample is looping, so there is no stop.
    engine->reading.hasPlayer = true;
    engine->reading.positionNormalised = 1.0;
    engine->reading.isLooping = true;
    runFor (100);
    EXPECT_EQ (engine->stops, 0);

    engine->reading.isLooping = false;
    // For a sample that is not looping, 0.998 is not yet the end.
    engine->reading.positionNormalised = 0.998;
    runFor (100);
    EXPECT_EQ (engine->stops, 0);

    // Close enough to 1.0 to count as the end, so the editor stops the engine.
    engine->reading.positionNormalised = 0.9999995;
    ASSERT_TRUE (runUntil ([this] {
        return engine->stops > 0;
    }));
}

TEST_F (EditorTest, TempoChangesOfAtLeastOneHundredthReachThePage)
{
    capture.clear();
    editor->sendBPMChanged (120.004); // initial report was the parameter's 120
    // A NaN sends nothing, and neither did the move of under 0.01 above. 121 is sent with its
    // value.
    editor->sendBPMChanged (std::numeric_limits<double>::quiet_NaN());
    editor->sendBPMChanged (121.0);
    const auto changes = capture.eventsNamed ("Web::onBPMChanged");
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].json, "{\"eventType\":\"Web::onBPMChanged\",\"data\":{\"bpm\":121}}");
}

TEST_F (EditorTest, ProcessorMakesThisEditorWithTheEmbeddedTypeface)
{
    editor.reset();
    auto* made = processor->createEditorIfNeeded();
    ASSERT_NE (dynamic_cast<BrellixAudioProcessorEditor*> (made), nullptr);
    // The editor's look and feel answers font requests with the embedded Inter typeface.
    EXPECT_EQ (made->getLookAndFeel().getTypefaceForFont (juce::Font (14.0f))->getName(), "Inter");

    // Released the way a host would release it.
    processor->editorBeingDeleted (made);
    delete made;
}
