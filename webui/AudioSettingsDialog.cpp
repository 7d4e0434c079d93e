/*
 * Builds and opens the audio settings dialog. `launch` creates an `AudioSettingsContent`, sizes it
 * and hands it to an asynchronously launched `DialogWindow`. The content wraps the framework's
 * device selector, optionally with a mute toggle above it, and restyles the selector's controls
 * through `styleChildren` after each device-manager change. Sizing runs both ways: `resized` lays
 * out the children inside the content, and `childBoundsChanged` follows the selector's own height
 * changes by resizing the content. `isResizing` keeps these two from feeding back into each other.
 */
#include "webui/AudioSettingsDialog.h"

#include "webui/AudioSettingsLook.h"

namespace plom::webui
{
const char* const AudioSettingsDialog::title = "PLOM Audio Settings";

namespace
{
constexpr int initialWidth = 500;
constexpr int initialHeight = 550;
} // namespace

AudioSettingsContent::AudioSettingsContent (juce::AudioDeviceManager& manager, const AudioSettingsDialog::Setup& setup)
    : deviceManager (manager),
      selector (manager, 0, setup.maxInputChannels, 0, setup.maxOutputChannels, true, setup.showMidiOutput, true, false),
      showMute (setup.muteInput != nullptr)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    setOpaque (true);
    setColour (juce::ResizableWindow::backgroundColourId, audiosettings::dialogBackground);

    // Cleared again in the destructor, so the selector never keeps a pointer to the shared look
    // once this content is gone.
    selector.setLookAndFeel (&AudioDeviceSelectorLookAndFeel::getInstance());
    selector.setColour (juce::ListBox::backgroundColourId, audiosettings::listBackground);
    selector.setColour (juce::ListBox::textColourId, audiosettings::text);
    selector.setColour (juce::ListBox::outlineColourId, audiosettings::outline);
    addAndMakeVisible (selector);

    if (showMute)
    {
        muteButton.setClickingTogglesState (true);
        // The button shares the caller's `Value`, so clicks change it and outside changes show on
        // the button.
        muteButton.getToggleStateValue().referTo (*setup.muteInput);
        addAndMakeVisible (muteButton);
        addAndMakeVisible (muteLabel);
        // The label sits to the left of the button.
        muteLabel.attachToComponent (&muteButton, true);
    }

    // First styling pass over the controls that exist now.
    styleChildren (*this);

    // The selector rebuilds its controls on every change; ours is heard
    // after its own, so the pass is posted to run once the rebuild is done.
    deviceManager.addChangeListener (this);
}

AudioSettingsContent::~AudioSettingsContent()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    deviceManager.removeChangeListener (this);
    selector.setLookAndFeel (nullptr);
}

void AudioSettingsContent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The posted call can run after the dialog has closed and deleted this content; the safe
    // pointer then reads null and the call does nothing.
    juce::Component::SafePointer<AudioSettingsContent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis] {
        if (safeThis != nullptr)
        {
            styleChildren (*safeThis);
            safeThis->resized();
        }
    });
}

void AudioSettingsContent::paint (juce::Graphics& g)
{
    g.fillAll (audiosettings::contentFill);
}

void AudioSettingsContent::resized()
{
    // Kept true for this scope, so the selector's `setBounds` below does not resize the content
    // back through `childBoundsChanged`.
    const juce::ScopedValueSetter<bool> scope (isResizing, true);
    auto area = getLocalBounds();

    if (showMute)
    {
        const int itemHeight = selector.getItemHeight();
        auto row = area.removeFromTop (itemHeight);
        // Half an item, e.g. 24 gives 12, so the selector starts 36 pixels down.
        const int separatorHeight = itemHeight >> 1;
        muteButton.setBounds (row.proportionOfWidth (0.35f), separatorHeight, row.proportionOfWidth (0.60f), itemHeight);
        area.removeFromTop (separatorHeight);
    }

    selector.setBounds (area);
}

void AudioSettingsContent::childBoundsChanged (juce::Component* child)
{
    if (! isResizing && child == &selector)
        setToRecommendedSize();
}

void AudioSettingsContent::setToRecommendedSize()
{
    const int itemHeight = selector.getItemHeight();
    // Matches the 1.5 item heights that `resized` takes off the top.
    const int extraHeight = showMute ? itemHeight + (itemHeight >> 1) : 0;
    setSize (getWidth(), selector.getHeight() + extraHeight);
}

void AudioSettingsDialog::launch (juce::AudioDeviceManager& deviceManager, const Setup& setup)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto content = std::make_unique<AudioSettingsContent> (deviceManager, setup);
    // The width is set first so the selector lays out at 500; the height is then replaced by the
    // selector's height plus the mute rows.
    content->setSize (initialWidth, initialHeight);
    content->setToRecommendedSize();

    juce::DialogWindow::LaunchOptions options;
    // Ownership passes to the dialog, which deletes the content when it closes.
    options.content.setOwned (content.release());
    options.dialogTitle = TRANS (title);
    options.dialogBackgroundColour = audiosettings::dialogBackground;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}
} // namespace plom::webui
