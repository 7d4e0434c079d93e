#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plom::platform
{
/** Frame colours and dark mode of a top-level native window.

    The Windows build hands these to the Desktop Window Manager
    (DwmSetWindowAttribute with 4-byte values). On X11 the dark-mode switch
    becomes the window's _GTK_THEME_VARIANT property ("dark" or "light"), which
    GTK-based window managers follow for the title bar; the colours have no
    X11 counterpart and change nothing. Message thread.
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

    /** The X11 window property that carries the dark-mode switch, and its values. */
    static constexpr const char* themeVariantProperty = "_GTK_THEME_VARIANT";
    static constexpr const char* darkVariant = "dark";
    static constexpr const char* lightVariant = "light";

    struct AttributeCall
    {
        void* window = nullptr;
        int attribute = 0;
        juce::uint32 value = 0;
        bool applied = false;
    };

    /** Applies one attribute to a top-level native window (on X11 the
        window's id, as juce::ComponentPeer::getNativeHandle gives it).
        True when the platform applied it: on X11 the dark-mode switches
        whenever the X server took the property, the colours never.
    */
    static bool setAttribute (void* nativeWindow, int attribute, juce::uint32 value);

    /** Called after every setAttribute with what was asked and whether it was
        applied. Only tests set one; an empty function removes it.
    */
    using Observer = std::function<void (const AttributeCall&)>;
    static void setObserver (Observer observer);
};
} // namespace plom::platform
