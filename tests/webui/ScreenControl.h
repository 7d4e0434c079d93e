#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace plom::test
{
/** The colour of one pixel of the test's X display, as 0xRRGGBB: what the
    user would see there (a view is on the screen once its page's colour is). */
juce::uint32 screenPixel (juce::Point<int> position);

/** True while some client holds the pointer: a drag, or a button held down. */
bool pointerIsGrabbed();

/** Runs xdotool with the arguments (the pointer as a user moves it) and waits
    for it to end; the X server has the events once it has. */
void xdotool (const juce::StringArray& args);
} // namespace plom::test
