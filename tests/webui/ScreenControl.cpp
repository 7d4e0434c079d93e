/*
 * Helpers that let window tests look at and drive the X display directly. They read one screen
 * pixel, check whether any client holds the pointer, and run xdotool. The two X queries each open
 * their own display connection and close it before returning, so no connection state is shared
 * between calls.
 */
#include "ScreenControl.h"

#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plom::test
{
juce::uint32 screenPixel (juce::Point<int> position)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;

    auto* image = XGetImage (display, DefaultRootWindow (display), position.x, position.y, 1, 1, AllPlanes, ZPixmap);
    // Only the low 24 bits of the pixel are kept. 0 comes back both for black and when no display
    // or image was available.
    const auto pixel = image != nullptr ? (juce::uint32) (XGetPixel (image, 0, 0) & 0xffffff) : 0u;

    if (image != nullptr)
        XDestroyImage (image);

    XCloseDisplay (display);
    return pixel;
}

bool pointerIsGrabbed()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // The only way to know whether another client holds the pointer is to try grabbing it: success
    // means nobody did, so the grab is released at once.
    const auto result = XGrabPointer (display, DefaultRootWindow (display), False, ButtonPressMask, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess)
        XUngrabPointer (display, CurrentTime);

    XCloseDisplay (display);
    // Any result other than AlreadyGrabbed, including other grab failures, reads as not grabbed.
    return result == AlreadyGrabbed;
}

void xdotool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command ("xdotool");
    command.addArray (args);
    ASSERT_TRUE (process.start (command));
    // A failed assertion here returns only from this helper, and the calling test continues; the
    // command line is printed to show which move timed out.
    ASSERT_TRUE (process.waitForProcessToFinish (eventWaitMs)) << command.joinIntoString (" ");
}
} // namespace plom::test
