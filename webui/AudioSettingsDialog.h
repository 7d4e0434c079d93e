#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

namespace plom::webui
{
/** The standalone program's "PLOM Audio Settings" dialog: the framework's
    device selector on the program's device manager, in the dark look, with
    the "Mute audio input" switch when the program could feed back.

    Threads: message thread only.
*/
struct AudioSettingsDialog
{
    static const char* const title; // "PLOM Audio Settings", translated when shown

    struct Setup
    {
        int maxInputChannels = 0;
        int maxOutputChannels = 0;
        bool showMidiOutput = false;
        /** The holder's mute switch, shown only when the program could feed back. */
        juce::Value* muteInput = nullptr;
    };

    /** Opens the dialog without waiting (500 x 550, then the selector's own
        height; Escape closes it; native title bar; not resizable). */
    static void launch (juce::AudioDeviceManager& deviceManager, const Setup& setup);
};

/** The dialog's content: fills itself FF171717, sizes itself to the
    selector and restyles the selector after every device-manager change. */
class AudioSettingsContent : public juce::Component,
                             private juce::ChangeListener
{
public:
    AudioSettingsContent (juce::AudioDeviceManager& deviceManager, const AudioSettingsDialog::Setup& setup);
    ~AudioSettingsContent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void setToRecommendedSize();

    juce::AudioDeviceSelectorComponent& getSelector() noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return selector;
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& deviceManager;
    juce::AudioDeviceSelectorComponent selector;
    juce::Label muteLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteButton { "Mute audio input" };
    bool showMute = false;
    bool isResizing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsContent)
};
} // namespace plom::webui
