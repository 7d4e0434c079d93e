#pragma once

#include "framework/EventQueue.h"
#include "framework/ParameterManager.h"
#include "webui/EditorSizing.h"
#include "webui/PreviewEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace plom::webui
{
class WebGUIComponent;
}

namespace plom::sampler
{
class BrellixAudioProcessor;

/** The sample loader's editor: its whole area is the page host.

    Sizes and limits the window from the display and the saved preferences,
    resizes it for the page zoom, keeps "scale_fac_id" in step with its
    height, reports playback (start, stop, position, tempo) to the page and
    stops a sample that has played to its end. Message thread; the parameter
    listener may be called on any thread and only records the change there.

    Every change of "is_playing" reaches the page, in the order it was made,
    however close together: changes heard off the message thread are queued
    (not only the latest state) and the timer replays them; one heard on the
    message thread first replays what is queued. A new sound that starts
    while another plays is reported as a start of its own.
*/
class BrellixAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer,
                                    private brellix::ParameterManager::Listener
{
public:
    explicit BrellixAudioProcessorEditor (BrellixAudioProcessor& processor);
    /** With the preview engine to read and stop (tests give a fake one). */
    BrellixAudioProcessorEditor (BrellixAudioProcessor& processor, std::unique_ptr<webui::PreviewEngine> engine);
    ~BrellixAudioProcessorEditor() override;

    void applyZoom (float zoom);
    /** A zoom the page host posted: applied at once when the editor is in a
        window, otherwise kept and applied when it is put in one. */
    void applyZoomOnceShown (float zoom);
    void applyTheme();
    void sendBPMChanged (double bpm);

    bool isDarkTheme() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return darkTheme;
    }

    void setDarkTheme (bool shouldBeDark) noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        darkTheme = shouldBeDark;
    }

    float getAutoScale() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return autoScale;
    }

    webui::sizing::ScaleRange getScaleRange() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return { minimumScale, maximumScale };
    }

    std::shared_ptr<webui::WebGUIComponent> getPageHost() const
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return pageHost;
    }

    /** The standalone program's main window (never its audio settings
        dialog), or nullptr (always in the plug-ins). */
    juce::DocumentWindow* findStandaloneWindow() const;

    void resized() override;
    void paint (juce::Graphics&) override;
    void parentHierarchyChanged() override;
    void setScaleFactor (float) override // the editor scales itself from the display
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    }

    /** The clock the position reports and a held-back stop are timed by, in
        milliseconds; empty = the system's. Message thread. */
    static void setClockForTesting (std::function<juce::int64()> millisecondsNow);

private:
    void setInitialSize();
    void parameterChanged (const juce::String& id, float value) override;
    void handleParameterChange (const juce::String& id, float value);
    void publishRecordedChanges();
    void publishPlayingChanges();
    void reportPlayingChange (float value);
    void holdBackStop (const juce::var& data);
    void sendHeldBackStopWhenDue (int number, int delayMs);
    void sendHeldBackStop();
    void reportPosition();
    void stopAtEndOfSample();
    void timerCallback() override;

    float minimumScale = webui::sizing::defaultMinimumScale;
    float maximumScale = webui::sizing::defaultMaximumScale;
    float autoScale = 1.0f;
    float displayScale = 1.0f;
    float displayDpi = webui::sizing::referenceDpi;
    float appliedZoom = 1.0f;
    float lastPlayingValue = -1.0f;
    std::optional<float> zoomWaitingForWindow;
    BrellixAudioProcessor& processor;
    std::unique_ptr<webui::PreviewEngine> engine;
    std::shared_ptr<webui::WebGUIComponent> pageHost;
    webui::sizing::DisplayInfo display;
    bool darkTheme = true;
    double lastSeekPosition = 0.0;
    double lastBpm = std::numeric_limits<double>::quiet_NaN();
    juce::int64 lastSeekTime = 0;

    // The sound the page was last told has started; a stop names it.
    std::optional<juce::String> startedSoundId;
    // A stop held back for a very short sound: void, or the stop's data.
    juce::var heldBackStop;
    int heldBackStopNumber = 0;
    juce::int64 heldBackStopDue = 0;

    // Changes heard off the message thread, published by the timer: every
    // "is_playing" value in order (a full queue keeps at least the last state).
    brellix::EventQueue<float, 64> playingChanges;
    std::atomic<bool> playingChangesLost { false };
    std::atomic<float> recordedBpm { 0.0f };
    std::atomic<bool> bpmChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrellixAudioProcessorEditor)
};
} // namespace plom::sampler
