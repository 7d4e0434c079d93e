#include "platform/WindowFrame.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>

namespace plom::platform
{
namespace
{
WindowFrame::Observer& observer()
{
    static WindowFrame::Observer current;
    return current;
}

/** Replaces the window's theme variant through a connection of its own:
    this layer does not reach the GUI framework's display, and the server
    holds the property whichever client wrote it. */
bool setThemeVariant (void* nativeWindow, bool dark)
{
    if (nativeWindow == nullptr)
        return false;

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // A window that is already gone raises an X error; it must not end the
    // program through Xlib's default handler, and it is reported as not applied.
    static bool failed = false;
    failed = false;
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) {
        failed = true;
        return 0;
    });

    const auto window = static_cast<::Window> (reinterpret_cast<std::uintptr_t> (nativeWindow));
    const auto* text = dark ? WindowFrame::darkVariant : WindowFrame::lightVariant;
    XChangeProperty (display, window,
                     XInternAtom (display, WindowFrame::themeVariantProperty, False),
                     XInternAtom (display, "UTF8_STRING", False),
                     8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (text), static_cast<int> (std::strlen (text)));
    XSync (display, False);

    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    return ! failed;
}
} // namespace

bool WindowFrame::setAttribute (void* nativeWindow, int attribute, juce::uint32 value)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    bool applied = false;

    if (attribute == useImmersiveDarkMode || attribute == darkModeBefore20H1)
        applied = setThemeVariant (nativeWindow, value != 0);

    if (observer())
        observer() ({ nativeWindow, attribute, value, applied });

    return applied;
}

void WindowFrame::setObserver (Observer newObserver)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    observer() = std::move (newObserver);
}
} // namespace plom::platform
