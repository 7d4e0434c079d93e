#pragma once

#include "webui/EditorSizing.h"
#include "webui/WindowRules.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace plom::webui
{
/** The page's window requests: the resize corner, dragging the standalone
    window, requested dimensions, the zoom, the theme, the audio settings and
    a reload.

    Errors that the page must hear about are thrown to the dispatcher (which
    reports them); the resize and zoom requests ignore bad input. Posted work
    holds a weak reference and does nothing once this object has gone.

    Threads: message thread only.
*/
class WindowRequests : public std::enable_shared_from_this<WindowRequests>
{
public:
    using Handler = std::function<void (const juce::var& data)>;

    /** What the requests act on. The product gives the real ones; tests
        replace any of them. */
    struct Services
    {
        std::function<juce::Point<int>()> pageHostSize;
        /** The active editor's bounds; nullopt without an active editor. */
        std::function<std::optional<juce::Rectangle<int>>()> editorBounds;
        std::function<void (juce::Rectangle<int>)> setEditorBounds;
        /** The preferences "width" and "height" (ints or doubles, as given), not saved yet. */
        std::function<void (const juce::var& width, const juce::var& height)> storeSize;
        /** The preference "resolution", not saved yet. */
        std::function<void (double percent)> storeResolution;
        std::function<void()> requestSave;
        std::function<sizing::DisplayInfo()> mainDisplay;
        /** The user area of the display that holds most of a rectangle (logical coordinates). */
        std::function<std::optional<juce::Rectangle<int>> (juce::Rectangle<int>)> userAreaForRect;
        /** The page host's maximum scale (its default in the standalone program). */
        std::function<float()> pageMaximumScale;
        /** The page host's zoom; it asks the active editor to apply it. */
        std::function<void (double zoom)> setPageZoom;
        /** The active editor, when it is the sample loader's: dark flag and applyTheme(). */
        std::function<void (bool isDark)> applyTheme;
        std::function<void()> reloadWebView;

        // The standalone program's window; absent in the plug-ins.
        std::function<bool()> hasStandaloneHolder;
        /** The program's main window bounds (never a dialog's); nullopt when it has none. */
        std::function<std::optional<juce::Rectangle<int>>()> mainWindowBounds;
        std::function<void (juce::Point<int> topLeft)> moveMainWindow;
        std::function<void()> showAudioSettingsDialog;
    };

    explicit WindowRequests (Services services);

    /** Adds every window request to a handler table; each entry holds this object. */
    void registerWith (const std::function<void (const std::string& name, Handler handler)>& addHandler);

    void handleResizeStart();
    void handleResizeDelta (const juce::var& data);
    void handleResizeEnd();
    void handleBeginDragWindow (const juce::var& data);
    void handleDragWindow (const juce::var& data);
    void handleEndDragWindow();
    void handleSetDimensions (const juce::var& data);
    void handleSetResolution (const juce::var& data);
    void handleSetTheme (const juce::var& data);
    void handleOpenAudioSettings();
    void handleReloadWebView();

    bool isDraggingWindow() const noexcept
    {
        JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

        return draggingWindow;
    }

    /** The y guard of every drag in this process: it outlives a drag and a page host. */
    static windowrules::DragYGuard& processDragYGuard();

private:
    void post (std::function<void (WindowRequests&)> work);
    void reanchor (int x, int y);
    static void requireObject (const juce::var& data);

    Services services;
    int resizeStartWidth = 0, resizeStartHeight = 0;
    bool draggingWindow = false;
    juce::Point<int> windowStartPosition;
    int dragStartScreenX = 0, dragStartScreenY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowRequests)
};
} // namespace plom::webui
