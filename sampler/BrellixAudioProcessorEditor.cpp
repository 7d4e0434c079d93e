/*
 * Hosts the sample loader's web page in the editor window and keeps the page told of playback,
 * tempo and theme. The constructor reuses the processor's page host in the standalone program or
 * makes and registers a new one, sizes the window from the display, saved preferences and the
 * stored scale factor, and listens to three parameters. Changes on the message thread go straight
 * to the page; changes from other threads are queued or stored in atomics and published by the 40
 * ms timer, which also reports the play position and stops a non-looping sound at its end. Stops
 * of very short sounds are held back and sent after a short delay.
 */
#include "sampler/BrellixAudioProcessorEditor.h"

#include "platform/WindowFrame.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/ProcessorPreviewEngine.h"
#include "sampler/SampleLoaderIds.h"
#include "webui/EditorTypeface.h"
#include "webui/StandaloneShell.h"
#include "webui/WebGUIComponent.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plom::sampler
{

using namespace plom::webui;

namespace
{
// Compared with "<=" below, so a sound of exactly 0.2 s also has its stop held back.
constexpr double shortSampleSeconds = 0.2; // stops of shorter sounds reach the page a little later
constexpr int shortSampleStopDelayMs = 100;
// Sounds no longer than this report this value as their position instead of the real one.
constexpr double positionReportAsEndSeconds = 1.0;
// With the 40 ms timer, ticks at 40 and 80 ms give gaps of 40 and 80 ms, so the tick at 40 is
// skipped and positions go out about every 80 ms.
constexpr juce::int64 minimumSeekReportIntervalMs = 50;

// One clock shared by every editor; empty means the system clock. Only setClockForTesting sets it.
std::function<juce::int64()>& clockOverride()
{
    static std::function<juce::int64()> clock;
    return clock;
}

juce::int64 millisecondsNow()
{
    return clockOverride() ? clockOverride()() : juce::Time::currentTimeMillis();
}

// False also before any MessageManager exists, so such early changes are recorded rather than
// handled.
bool onMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

// The start and stop messages carry { "ID": id }; the var's reference count owns the object.
juce::var sampleIdObject (const juce::String& id)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ID", id);
    return juce::var (object);
}
} // namespace

// The preview engine reads the processor; the second constructor accepts any PreviewEngine.
BrellixAudioProcessorEditor::BrellixAudioProcessorEditor (BrellixAudioProcessor& p)
    : BrellixAudioProcessorEditor (p, std::make_unique<ProcessorPreviewEngine> (p))
{
}

BrellixAudioProcessorEditor::BrellixAudioProcessorEditor (BrellixAudioProcessor& p, std::unique_ptr<PreviewEngine> previewEngine)
    : juce::AudioProcessorEditor (p),
      processor (p),
      engine (std::move (previewEngine))
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const bool standalone = BrellixAudioProcessor::isStandalone();

    getLookAndFeel().setDefaultSansSerifTypeface (editorTypeface());

    // The standalone program keeps one page host across editors, so the page survives a reopened
    // editor.
    if (standalone)
        pageHost = processor.getWebGUIComponent();

    if (pageHost == nullptr)
    {
        pageHost = std::make_shared<WebGUIComponent> (processor);
        processor.setWebGUIComponent (pageHost);
    }

    // Not divided by 100: a new page host's first zoom request always resizes.
    appliedZoom = static_cast<float> (processor.getPreferences().getValueOrInitialise (prefkey::resolution, 100.0));

    // The destructor removes exactly these three listeners.
    auto& parameters = processor.getParameterManager();
    parameters.addListener (paramid::isPlaying, this);
    parameters.addListener (paramid::isConnectedToBridge, this);
    parameters.addListener (paramid::bpm, this);

    // Read once; setInitialSize and applyZoom size the window from these values.
    display = sizing::currentMainDisplay();
    displayScale = sizing::displayScaleFor (display);
    displayDpi = display.dpi;

    addAndMakeVisible (*pageHost);
    // The page gets the current tempo at once rather than on its next change.
    sendBPMChanged (parameters.getValue (paramid::bpm));

    if (standalone)
        darkTheme = juce::Desktop::getInstance().isDarkModeActive();

    setInitialSize();
    // Each tick publishes recorded changes, reports the position and checks for the sound's end.
    startTimer (40);
    setResizable (true, false);

    if (standalone)
    {
        if (auto* window = findStandaloneWindow())
        {
            window->setUsingNativeTitleBar (true);
            window->setDropShadowEnabled (true);
        }

        // Runs after the window is given the native title bar, whose frame colours applyTheme
        // sets.
        applyTheme();
    }
}

BrellixAudioProcessorEditor::~BrellixAudioProcessorEditor()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    stopTimer();

    auto& parameters = processor.getParameterManager();
    parameters.removeListener (paramid::isPlaying, this);
    parameters.removeListener (paramid::isConnectedToBridge, this);
    parameters.removeListener (paramid::bpm, this);

    // In a plug-in only the editor's own page host and view are dropped, so the next editor builds
    // fresh ones; the standalone program keeps them for reuse.
    if (! BrellixAudioProcessor::isStandalone() && processor.getWebGUIComponent() == pageHost)
    {
        processor.setWebGUIComponent ({});
        processor.setWebView ({});
    }

    // Detached before the reset, so the component is no longer a child when its last owner here
    // lets go.
    removeChildComponent (pageHost.get());
    pageHost.reset();
}

//==============================================================================
void BrellixAudioProcessorEditor::setInitialSize()
{
    if (BrellixAudioProcessor::isStandalone())
    {
        setSize (sizing::baseWidth, sizing::baseHeight);
    }
    else
    {
        // For example, a display at twice the reference dpi with a display scale of 1 gives an
        // autoScale of 2.
        autoScale = displayDpi / sizing::referenceDpi * displayScale;
        const auto range = sizing::pluginScaleRange (autoScale);
        minimumScale = range.minimum;
        maximumScale = range.maximum;
        pageHost->setScaleRange (autoScale, minimumScale, maximumScale);

        const auto& state = processor.getParameterManager().getValueTreeState().state;
        // The scale comes from the state tree, defaulting to autoScale and clamped into the range;
        // the width and height come from preferences, shared by every instance.
        const auto scale = sizing::clampScale (static_cast<float> (static_cast<double> (state.getProperty (statekey::scaleFactor, autoScale))), range);

        auto& preferences = processor.getPreferences();
        const int savedWidth = sizing::savedSide (preferences.getValueOrInitialise (prefkey::width, sizing::baseWidth), sizing::baseWidth);
        const int savedHeight = sizing::savedSide (preferences.getValueOrInitialise (prefkey::height, sizing::baseHeight), sizing::baseHeight);

        const auto size = sizing::initialPluginSize (savedWidth, savedHeight, scale, display);
        setSize (size.x, size.y);
    }

    // Both branches set the resize limits from maximumScale.
    const auto limits = sizing::sizeLimitsFor (maximumScale);
    setResizeLimits (limits.minimumWidth, limits.minimumHeight, limits.maximumWidth, limits.maximumHeight);
}

void BrellixAudioProcessorEditor::resized()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto scale = sizing::scaleForHeight (getHeight(), { minimumScale, maximumScale });
    // Stored in the state tree, so setInitialSize restores it when the editor is made again.
    processor.getParameterManager().getValueTreeState().state.setProperty (statekey::scaleFactor, static_cast<double> (scale), nullptr);

    if (pageHost != nullptr)
        pageHost->setBounds (getLocalBounds());
}

void BrellixAudioProcessorEditor::paint (juce::Graphics& g)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (BrellixAudioProcessor::isStandalone())
        g.fillAll (juce::Colour (0xff000000));
}

void BrellixAudioProcessorEditor::applyZoom (float zoom)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (zoom == appliedZoom)
        return;

    // An exact float comparison above: any different zoom, however close, resizes.
    appliedZoom = zoom;
    const auto size = sizing::zoomedSize (zoom, autoScale, display);

    auto& preferences = processor.getPreferences();
    // Saved so the next plug-in editor opens at this size through setInitialSize.
    preferences.setValue (prefkey::width, size.x);
    preferences.setValue (prefkey::height, size.y);

    // The position is kept; only the size changes.
    setBounds (getX(), getY(), size.x, size.y);
}

void BrellixAudioProcessorEditor::applyZoomOnceShown (float zoom)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Inside a VST3 host on Linux, JUCE runs posted work on a plug-in thread
    // of its own until the host attaches the view, while the host's thread
    // builds the window around it. A resize then would reach the host's frame
    // (IPlugFrame::resizeView) on that thread, and the host would change its
    // window on two threads at once. The host's thread puts the editor in the
    // window; the zoom is applied then.
    if (getPeer() == nullptr)
    {
        // Only the latest waiting zoom is kept; parentHierarchyChanged applies it once the editor
        // has a window.
        zoomWaitingForWindow = zoom;
        return;
    }

    // A zoom that arrives with a window cancels any older one still waiting.
    zoomWaitingForWindow.reset();
    applyZoom (zoom);
}

void BrellixAudioProcessorEditor::parentHierarchyChanged()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (zoomWaitingForWindow.has_value() && getPeer() != nullptr)
        applyZoom (*std::exchange (zoomWaitingForWindow, std::nullopt));
}

void BrellixAudioProcessorEditor::applyTheme()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    pageHost->sendMessageToWeb ("Web::onThemeChanged", darkTheme);

    if (BrellixAudioProcessor::isStandalone())
    {
        if (auto* window = findStandaloneWindow(); window != nullptr && window->getPeer() != nullptr)
        {
            using Frame = plom::platform::WindowFrame;
            auto* handle = window->getWindowHandle();
            Frame::setAttribute (handle, Frame::captionColour, darkTheme ? 0x171717u : 0xF3F3F3u);
            Frame::setAttribute (handle, Frame::textColour, darkTheme ? 0xFFFFFFu : 0x000000u);
            Frame::setAttribute (handle, Frame::borderColour, darkTheme ? 0x171717u : 0xF3F3F3u);
            Frame::setAttribute (handle, Frame::useImmersiveDarkMode, darkTheme ? 1u : 0u);
            Frame::setAttribute (handle, Frame::darkModeBefore20H1, darkTheme ? 1u : 0u);
        }
    }

    repaint();
}

juce::DocumentWindow* BrellixAudioProcessorEditor::findStandaloneWindow() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! BrellixAudioProcessor::isStandalone())
        return nullptr;

    // The program's own shell knows its main window; a dialog is never it.
    auto* shell = StandaloneShell::get();
    return shell != nullptr && shell->hasPluginHolder() ? shell->findMainWindow() : nullptr;
}

//==============================================================================
void BrellixAudioProcessorEditor::sendBPMChanged (double bpm)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (pageHost == nullptr || std::isnan (bpm))
        return;

    if (std::isnan (lastBpm) || std::abs (bpm - lastBpm) >= 0.01)
    {
        // For example, 120.004 after 120.0 is not sent and lastBpm stays 120.0, so a later 120.012
        // is sent.
        auto* object = new juce::DynamicObject();
        object->setProperty ("bpm", bpm);
        pageHost->sendMessageToWeb ("Web::onBPMChanged", juce::var (object));
        lastBpm = bpm;
    }
}

void BrellixAudioProcessorEditor::parameterChanged (const juce::String& id, float value)
{
    if (onMessageThread())
    {
        // Queued changes from other threads go out before this one, keeping the page's order.
        if (id == paramid::isPlaying)
            publishPlayingChanges(); // what other threads changed before comes first

        handleParameterChange (id, value);
        return;
    }

    // Any other thread (the audio thread too): record only; the timer publishes.
    if (id == paramid::isPlaying)
    {
        // A full queue loses the value; the flag makes the next publish send the parameter's
        // current state.
        if (! playingChanges.push (value))
            playingChangesLost.store (true);
    }
    else if (id == paramid::bpm)
    {
        // Only the latest tempo is kept; earlier unpublished ones are overwritten. The value is
        // stored before the flag that publishRecordedChanges tests.
        recordedBpm.store (value);
        bpmChanged.store (true);
    }
}

void BrellixAudioProcessorEditor::publishRecordedChanges()
{
    publishPlayingChanges();

    if (bpmChanged.exchange (false))
        handleParameterChange (paramid::bpm, recordedBpm.load());
}

void BrellixAudioProcessorEditor::publishPlayingChanges()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    float value = 0.0f;

    // Each queued value passes through reportPlayingChange, which drops repeats.
    while (playingChanges.pop (value))
        handleParameterChange (paramid::isPlaying, value);

    // Changes that found the queue full are lost; the state they led to is not.
    if (playingChangesLost.exchange (false))
        handleParameterChange (paramid::isPlaying, processor.getParameterManager().getValue (paramid::isPlaying));
}

// isConnectedToBridge, though listened to, leads to nothing here on any thread.
void BrellixAudioProcessorEditor::handleParameterChange (const juce::String& id, float value)
{
    if (id == paramid::bpm)
    {
        sendBPMChanged (value);
        return;
    }

    if (id == paramid::isPlaying)
        reportPlayingChange (value);
}

void BrellixAudioProcessorEditor::reportPlayingChange (float value)
{
    const bool playing = value > 0.5f; // a NaN counts as a stop
    const auto soundId = processor.getCurrentSampleId();
    // For example, with sound A playing (value 1) and B chosen, a new play value of 1 still sends
    // "Web::onStart" for B.
    const bool anotherSound = playing && lastPlayingValue > 0.5f && startedSoundId != soundId;

    if (value == lastPlayingValue && ! anotherSound)
        return; // a NaN never equals, so it counts as a change

    lastPlayingValue = value;
    // A held-back stop goes out first, so the page never hears a start before an earlier stop.
    sendHeldBackStop(); // whatever follows a held-back stop comes after it

    if (playing)
    {
        startedSoundId = soundId;
        pageHost->sendMessageToWeb ("Web::onStart", sampleIdObject (soundId));
        return;
    }

    // The stop names the sound whose start the page heard, even when a new
    // sound has been chosen since.
    const auto data = sampleIdObject (startedSoundId.value_or (soundId));

    // Short sounds hold their stop back; a start that follows flushes it at once.
    if (engine->getSampleLengthSeconds() <= shortSampleSeconds)
        holdBackStop (data);
    else
        pageHost->sendMessageToWeb ("Web::onStop", data);
}

void BrellixAudioProcessorEditor::setClockForTesting (std::function<juce::int64()> clock)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    clockOverride() = std::move (clock);
}

void BrellixAudioProcessorEditor::holdBackStop (const juce::var& data)
{
    // Replaces any stop still held; the new number makes the older pending callback give up.
    heldBackStop = data;
    heldBackStopDue = millisecondsNow() + shortSampleStopDelayMs;
    sendHeldBackStopWhenDue (++heldBackStopNumber, shortSampleStopDelayMs);
}

void BrellixAudioProcessorEditor::sendHeldBackStopWhenDue (int number, int delayMs)
{
    // The callback does nothing once the editor has been deleted.
    juce::Component::SafePointer<BrellixAudioProcessorEditor> safeThis (this);

    juce::Timer::callAfterDelay (delayMs, [safeThis, number] {
        if (safeThis == nullptr || safeThis->heldBackStopNumber != number || safeThis->heldBackStop.isVoid())
            return;

        // A timer may fire a little early: the clock says when the stop is due.
        const auto left = safeThis->heldBackStopDue - millisecondsNow();

        if (left > 0)
            safeThis->sendHeldBackStopWhenDue (number, (int) std::min<juce::int64> (left, shortSampleStopDelayMs));
        else
            safeThis->sendHeldBackStop();
    });
}

void BrellixAudioProcessorEditor::sendHeldBackStop()
{
    if (heldBackStop.isVoid())
        return;

    // Emptied as it is sent, so each held stop goes out once.
    const auto data = std::exchange (heldBackStop, {});
    pageHost->sendMessageToWeb ("Web::onStop", data);
}

//==============================================================================
void BrellixAudioProcessorEditor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    publishRecordedChanges();
    reportPosition();
    stopAtEndOfSample();
}

void BrellixAudioProcessorEditor::reportPosition()
{
    // While the bridge plays, it reports the position itself.
    if (BrellixAudioProcessor::isStandalone() && engine->isBridgeMode() && engine->isBridgePluginRunning())
        return;

    const auto reading = engine->readPlayer();

    if (! reading.hasPlayer || ! reading.isPlaying)
        return;

    const auto now = millisecondsNow();

    // lastSeekPosition and lastSeekTime change only when a report goes out.
    if (reading.positionSeconds == lastSeekPosition || now - lastSeekTime < minimumSeekReportIntervalMs)
        return;

    lastSeekPosition = reading.positionSeconds;
    lastSeekTime = now;

    const bool isShortSample = engine->getSampleLengthSeconds() <= positionReportAsEndSeconds;
    pageHost->sendMessageToWeb ("Web::onSeekChanged", isShortSample ? positionReportAsEndSeconds : reading.positionSeconds);
}

void BrellixAudioProcessorEditor::stopAtEndOfSample()
{
    const auto reading = engine->readPlayer();

    // The tolerance catches an end that lands just under 1; a looping sound is never stopped here.
    if (reading.hasPlayer && ! reading.isLooping && reading.positionNormalised >= 0.999999)
        engine->stopPlayback();
}
} // namespace plom::sampler
