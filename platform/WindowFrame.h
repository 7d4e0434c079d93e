#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plom::platform
{
/** Frame colours and dark mode of a top-level native window.

    The Windows build hands these to the Desktop Window Manager
    (DwmSetWindowAttribute with 4-byte values). X11 has no such attributes,
    so here every call is only recorded, for the tests, and changes nothing.
    Message thread.
*/
struct WindowFrame
{
    /** The Desktop Window Manager's attribute numbers used here. */
    enum Attribute : int
    {
        darkModeBefore20H1 = 19, // the dark-mode switch under the number older Windows 10 builds use
        useImmersiveDarkMode = 20,
        borderColour = 34,
        captionColour = 35,
        textColour = 36
    };

    struct AttributeCall
    {
        void* window = nullptr;
        int attribute = 0;
        juce::uint32 value = 0;
    };

    /** True when the platform applied the attribute (never on Linux). */
    static bool setAttribute (void* nativeWindow, int attribute, juce::uint32 value);

    static std::vector<AttributeCall> getRecordedCalls();
    static void clearRecordedCalls();
};
} // namespace plom::platform
