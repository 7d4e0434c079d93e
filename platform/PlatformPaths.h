#pragma once

#include <juce_core/juce_core.h>

namespace plom::platform
{
/** The two per-user folders the product stores things in.

    The Windows build keeps its data in the shell's "common application data"
    folder; JUCE maps that to a root-owned folder on Linux, so here the data
    lives in the user's XDG config folder (normally ~/.config). Nothing else
    in the code asks JUCE for these folders.
*/
struct PlatformPaths
{
    /** <user config>/PLOM INC/<productFolder>, e.g. ~/.config/PLOM INC/PLOM. Not created. */
    static juce::File dataFolder (const juce::String& productFolder);

    /** The user's documents folder (XDG_DOCUMENTS_DIR, normally ~/Documents). */
    static juce::File documentsFolder();
};
} // namespace plom::platform
