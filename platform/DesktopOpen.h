#pragma once

#include <juce_core/juce_core.h>

namespace plom::platform
{
/** Opens a web address in the browser, or a folder in the file manager,
    through the desktop's handler (xdg-open).

    The target travels as one argument of its own; no shell ever reads it
    (JUCE's launchInDefaultBrowser and revealToUser build a `sh -c` command
    line on Linux). The handler runs detached, so no child is left to reap.
    Returns false when the handler could not be started.

    Threads: any.
*/
bool openWithDesktop (const juce::String& target);

/** True for an http or https address with a host and no white space or
    control characters: the only links the page may open. */
bool isOpenableWebLink (const juce::String& text);
} // namespace plom::platform
