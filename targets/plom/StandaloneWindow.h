#pragma once

#include "webui/StandaloneShell.h"

// The framework's standalone window needs these first, in this order.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace plom::standalone
{
/** The framework's standalone window with the program's changes, applied
    once the framework has built it (the framework's window is not patched):
    no title-bar drawing of its own, the caption-strip properties, and on the
    first show the native title bar, no Options button (the page opens the
    audio settings) and the first title-bar colours.

    Message thread only.
*/
class StandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    /** The first-show title-bar colours (COLORREF 0x00BBGGRR). */
    static constexpr juce::uint32 firstShowCaptionColour = 0x282828;
    static constexpr juce::uint32 firstShowDarkMode = 1;

    StandaloneWindow (const juce::String& title, juce::PropertySet* settings);

    void visibilityChanged() override;

    bool hasBeenShown() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return shown;
    }

    /** The framework's Options button (private to the framework's window), found by its name. */
    juce::Button* findOptionsButton() const;

private:
    bool shown = false;
};

/** The shell the sample loader reaches the window and holder through. */
class FrameworkStandaloneShell : public plom::webui::StandaloneShell
{
public:
    bool hasPluginHolder() override;
    juce::DocumentWindow* findMainWindow() override;
    void showAudioSettingsDialog() override;
};
} // namespace plom::standalone
