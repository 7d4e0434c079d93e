#pragma once

#include <juce_core/juce_core.h>

namespace plom::webui
{
/** The script added to every document before the page's own scripts: the
    globals the page reads (zoom, user agent, program kind, setZoomFactor)
    and the page script (offline overlay, bottom-right resize zone, no text
    selection). The zoom is printed with six decimals in the C locale. */
juce::String createInitScript (double zoom, bool isStandalone);

/** The user agent of the web view and of the start-up script. */
juce::String userAgentFor (bool isStandalone);

/** The short script the processor adds to a view it makes itself. */
juce::String createAgentScript (bool isStandalone);

/** The constant page script (runs on DOMContentLoaded). */
const juce::String& pageScript();
} // namespace plom::webui
