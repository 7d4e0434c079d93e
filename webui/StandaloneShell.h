#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plom::webui
{
/** The standalone program's window and audio settings, as the program's own
    application gives them: it registers one shell when it starts and removes
    it before it quits. The plug-ins register none.

    The window type and its plug-in holder live in the framework's standalone
    wrapper, which only the program itself compiles; everything else reaches
    them through this interface. Message thread only.
*/
class StandaloneShell
{
public:
    virtual ~StandaloneShell() = default;

    /** True while the framework's plug-in holder exists. */
    virtual bool hasPluginHolder() = 0;

    /** The program's main window (the framework's standalone window whose
        holder is the program's), never a dialog or another top-level
        window; nullptr when it is not on the desktop. */
    virtual juce::DocumentWindow* findMainWindow() = 0;

    /** Opens the "PLOM Audio Settings" dialog on the holder's device manager. */
    virtual void showAudioSettingsDialog() = 0;

    /** The registered shell, or nullptr. */
    static StandaloneShell* get();

    /** Registers a shell (nullptr removes it). */
    static void set (StandaloneShell* shell);
};
} // namespace plom::webui
