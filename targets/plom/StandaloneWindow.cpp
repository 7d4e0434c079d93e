/*
 * Changes the framework's standalone window after the framework has built it, and gives the web
 * page a shell that reaches the running holder and its window. The constructor leaves the native
 * title bar off with no drawn title bar; visibilityChanged does the rest once, on the first show,
 * guarded by the shown flag. The shell keeps no state: each call looks up
 * StandalonePluginHolder::getInstance and returns null or does nothing when there is no holder.
 * Everything here runs on the message thread.
 */
#include "StandaloneWindow.h"

#include "platform/WindowFrame.h"
#include "webui/AudioSettingsDialog.h"
#include "webui/CaptionStrip.h"

namespace plom::standalone
{
namespace
{
// findOptionsButton compares each child's name with this text; if the framework's button has any
// other name it is not found, and the Options button then stays visible.
const juce::String optionsButtonName ("Options"); // the framework's name for it
} // namespace

// The false tells the framework's window not to take ownership of the settings, so the caller
// keeps owning them.
StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title,
                                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                    settings, false)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The framework's own construction has run (the editor switched the
    // native title bar on); these steps leave the window as the product
    // wants it, and the first show switches the native title bar on again.
    setUsingNativeTitleBar (true);
    // Whatever state the framework's construction left, the window ends with the native title bar
    // off, so the first show's switch back on is a real change.
    setUsingNativeTitleBar (false);
    // With the native bar off, a zero height leaves no room for the framework's own drawn title
    // bar.
    setTitleBarHeight (0);
    plom::webui::caption::markAsMainWindowStrip (getProperties());
}

// Looks only at the window's direct children and returns the first TextButton with that name;
// callers get null when none matches.
juce::Button* StandaloneWindow::findOptionsButton() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == optionsButtonName)
            return button;

    return nullptr;
}

void StandaloneWindow::visibilityChanged()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    juce::StandaloneFilterWindow::visibilityChanged();

    // A hide, or any show after the first, only passes through to the framework's handler.
    if (! isVisible() || shown)
        return;

    setUsingNativeTitleBar (true);

    if (auto* options = findOptionsButton())
        options->setVisible (false);

    // The dark-mode and caption-colour attributes are set through the native window handle, so
    // they are applied only when a peer exists.
    if (getPeer() != nullptr)
    {
        using Frame = plom::platform::WindowFrame;
        Frame::setAttribute (getWindowHandle(), Frame::useImmersiveDarkMode, firstShowDarkMode);
        Frame::setAttribute (getWindowHandle(), Frame::captionColour, firstShowCaptionColour);
    }

    shown = true; // also without a native window: later shows change nothing
}

//==============================================================================
bool FrameworkStandaloneShell::hasPluginHolder()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return juce::StandalonePluginHolder::getInstance() != nullptr;
}

// Picks the desktop window whose holder is the current holder, not merely the first
// StandaloneFilterWindow. Returns null when there is no holder or no matching window.
juce::DocumentWindow* FrameworkStandaloneShell::findMainWindow()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto* holder = juce::StandalonePluginHolder::getInstance();

    if (holder == nullptr)
        return nullptr;

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::StandaloneFilterWindow*> (desktop.getComponent (i)))
            if (window->getPluginHolder() == holder)
                return window;

    return nullptr;
}

void FrameworkStandaloneShell::showAudioSettingsDialog()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto* holder = juce::StandalonePluginHolder::getInstance();

    // With no holder, or a holder with no processor, no dialog opens.
    if (holder == nullptr || holder->processor == nullptr)
        return;

    // The channel counts as the framework's own dialog takes them.
    plom::webui::AudioSettingsDialog::Setup setup;

    // The limits start from the first channel configuration, with negative counts clamped to 0.
    // For example, a configuration of {-1, 2} gives 0 inputs and 2 outputs.
    if (holder->channelConfiguration.size() > 0)
    {
        const auto& defaultConfig = holder->channelConfiguration.getReference (0);
        setup.maxInputChannels = juce::jmax (0, static_cast<int> (defaultConfig.numIns));
        setup.maxOutputChannels = juce::jmax (0, static_cast<int> (defaultConfig.numOuts));
    }

    // A main bus overrides that value: its default layout's channel count replaces it, so a stereo
    // input bus gives 2 inputs whatever the configuration said.
    if (auto* bus = holder->processor->getBus (true, 0))
        setup.maxInputChannels = juce::jmax (0, bus->getDefaultLayout().size());

    if (auto* bus = holder->processor->getBus (false, 0))
        setup.maxOutputChannels = juce::jmax (0, bus->getDefaultLayout().size());

    setup.showMidiOutput = holder->processor->producesMidi();

    // The dialog offers the mute-input toggle only when the holder reports a possible feedback
    // loop; otherwise muteInput keeps Setup's own value.
    if (holder->getProcessorHasPotentialFeedbackLoop())
        setup.muteInput = &holder->getMuteInputValue();

    plom::webui::AudioSettingsDialog::launch (holder->deviceManager, setup);
}
} // namespace plom::standalone
