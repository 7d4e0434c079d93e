/*
 * Handles the page's window requests: corner resizing, dragging the standalone main window,
 * explicit dimensions, zoom resolution, theme, the audio settings dialog and reloading the view.
 * registerWith puts each request into a handler table through the given addHandler, and every
 * installed lambda holds a shared_ptr to this object, so the object lives as long as the table
 * holds them. The handlers keep state across calls: resizeStart records the size that later deltas
 * use, and beginDragWindow sets the anchors that dragWindow measures against until endDragWindow.
 * Deferred work goes through post, which skips it if the object is gone, and all window and
 * display access goes through the Services bundle.
 */
#include "webui/WindowRequests.h"

#include "webui/NumberText.h"
#include "webui/PagePayload.h"

#include <juce_events/juce_events.h>

namespace plom::webui
{
using namespace windowrules;

WindowRequests::WindowRequests (Services servicesToUse)
    : services (std::move (servicesToUse))
{
}

// shared_from_this requires this object to be owned by a std::shared_ptr already; otherwise it
// throws.
void WindowRequests::registerWith (const std::function<void (const std::string& name, Handler handler)>& addHandler)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto self = shared_from_this();
    // Member pointers let one lambda shape bind every request: add passes the page data on, and
    // addPlain ignores it.
    auto add = [&] (const char* name, void (WindowRequests::*method) (const juce::var&)) {
        addHandler (name, [self, method] (const juce::var& data) {
            ((*self).*method) (data);
        });
    };
    auto addPlain = [&] (const char* name, void (WindowRequests::*method)()) {
        addHandler (name, [self, method] (const juce::var&) {
            ((*self).*method)();
        });
    };

    addPlain ("Plugin::resizeStart", &WindowRequests::handleResizeStart);
    add ("Plugin::resizeDelta", &WindowRequests::handleResizeDelta);
    addPlain ("Plugin::resizeEnd", &WindowRequests::handleResizeEnd);
    add ("Plugin::beginDragWindow", &WindowRequests::handleBeginDragWindow);
    add ("Plugin::dragWindow", &WindowRequests::handleDragWindow);
    addPlain ("Plugin::endDragWindow", &WindowRequests::handleEndDragWindow);
    add ("Plugin::setDimensions", &WindowRequests::handleSetDimensions);
    add ("Plugin::setResolution", &WindowRequests::handleSetResolution);
    add ("Plugin::setTheme", &WindowRequests::handleSetTheme);
    addPlain ("Plugin::openAudioSettings", &WindowRequests::handleOpenAudioSettings);
    addPlain ("Plugin::reloadWebView", &WindowRequests::handleReloadWebView);
}

// A function-local static, so one guard and the y values it records are shared by every
// WindowRequests in the process.
windowrules::DragYGuard& WindowRequests::processDragYGuard()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    static windowrules::DragYGuard guard;
    return guard;
}

void WindowRequests::post (std::function<void (WindowRequests&)> work)
{
    std::weak_ptr<WindowRequests> weakThis = weak_from_this();
    // Posted work holds only a weak pointer; if the last owner releases this object before the
    // message loop runs the work, the work is skipped.
    juce::MessageManager::callAsync ([weakThis, work = std::move (work)] {
        if (auto self = weakThis.lock())
            work (*self);
    });
}

void WindowRequests::requireObject (const juce::var& data)
{
    // Used where a non-object payload must throw; handleResizeDelta returns silently instead.
    if (data.getDynamicObject() == nullptr) // arrays count as objects to juce::var
        throw PayloadError ("Value is not an object");
}

//============================================================================== resize corner
void WindowRequests::handleResizeStart()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto size = services.pageHostSize();
    // The start snapshot is the page host's size, not the editor's bounds; a delta with no
    // preceding start uses whatever values these fields last held.
    resizeStartWidth = size.x;
    resizeStartHeight = size.y;
}

void WindowRequests::handleResizeDelta (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (data.getDynamicObject() == nullptr)
        return;

    const auto dx = numberTextMember (data, "dx", 0.0f);
    const auto dy = numberTextMember (data, "dy", 0.0f);

    // A non-object payload, a missing editor and an empty result from cornerResizeSize all return
    // early in the same silent way.
    if (! dx.has_value() || ! dy.has_value())
        return; // bad input: no change and no error

    const auto editor = services.editorBounds();

    if (! editor.has_value())
        return;

    // cornerResizeSize gets the size captured at resizeStart, not the editor's current size,
    // together with this delta and the main display.
    const auto size = cornerResizeSize ({ resizeStartWidth, resizeStartHeight }, *dx, *dy, services.mainDisplay());

    if (! size.has_value())
        return;

    // Only the size changes and the editor keeps its position; the size is stored on every delta,
    // but saving waits for resizeEnd.
    services.setEditorBounds (editor->withSize (size->x, size->y));
    services.storeSize (size->x, size->y);
}

void WindowRequests::handleResizeEnd()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (const auto editor = services.editorBounds())
    {
        // The saved size is read from the editor's bounds rather than taken from the last delta.
        services.storeSize (editor->getWidth(), editor->getHeight());
        services.requestSave();
    }
}

//============================================================================== window drag
void WindowRequests::handleBeginDragWindow (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    draggingWindow = true;

    // draggingWindow is already true here, so in a plug-in dragWindow still returns at its own
    // standalone check.
    if (! services.hasStandaloneHolder())
        return;

    const auto window = services.mainWindowBounds();

    if (! window.has_value())
        return;

    windowStartPosition = window->getPosition();
    // The window start position is updated before the payload is checked, so a non-object payload
    // throws after the position has changed.
    requireObject (data);

    // Missing start coordinates keep the previous anchors, even though the window start position
    // is already new.
    if (! payload::hasMember (data, "startScreenX") || ! payload::hasMember (data, "startScreenY"))
        return;

    // A value of another type leaves the previous anchor in place.
    if (const auto x = coordinate (payload::member (data, "startScreenX")))
        dragStartScreenX = *x;

    if (const auto y = coordinate (payload::member (data, "startScreenY")))
        dragStartScreenY = *y;
}

void WindowRequests::handleDragWindow (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! draggingWindow || ! services.hasStandaloneHolder())
        return;

    requireObject (data);

    // A missing or unreadable current coordinate counts as 0.
    const int x = coordinate (payload::member (data, "currentScreenX")).value_or (0);
    const int y = coordinate (payload::member (data, "currentScreenY")).value_or (0);
    // The differences are taken in 64 bits, so extreme coordinates cannot overflow int.
    const juce::int64 dx = static_cast<juce::int64> (x) - dragStartScreenX;
    const juce::int64 dy = static_cast<juce::int64> (y) - dragStartScreenY;

    // The guard sees every report, also one that jumps anyway.
    const bool yGuardJump = processDragYGuard().recordAndCheck (y);

    // On a jump the window stays put, and the current point and window position become the new
    // anchors, so the next report is measured from here.
    if (isDragJump (dx, dy) || yGuardJump)
    {
        reanchor (x, y);
        return;
    }

    const auto window = services.mainWindowBounds();

    if (! window.has_value())
        return;

    const juce::Point<juce::int64> target { windowStartPosition.x + dx, windowStartPosition.y + dy };
    // The rectangle used to pick a user area is clamped to plus or minus 1000000 for the int
    // conversion, but limitDragTarget still gets the unclamped 64-bit target.
    const auto targetRect = juce::Rectangle<int> (static_cast<int> (juce::jlimit<juce::int64> (-1000000, 1000000, target.x)),
                                                  static_cast<int> (juce::jlimit<juce::int64> (-1000000, 1000000, target.y)),
                                                  window->getWidth(), window->getHeight());
    const auto userArea = services.userAreaForRect (targetRect);

    if (! userArea.has_value())
        return;

    services.moveMainWindow (limitDragTarget (target, window->getWidth(), *userArea));
}

void WindowRequests::reanchor (int x, int y)
{
    dragStartScreenX = x;
    dragStartScreenY = y;

    // Without window bounds the old start position stays, paired with the new screen anchors.
    if (const auto window = services.mainWindowBounds())
        windowStartPosition = window->getPosition();
}

void WindowRequests::handleEndDragWindow()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    draggingWindow = false;
}

//============================================================================== dimensions, zoom, theme
void WindowRequests::handleSetDimensions (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    requireObject (data);

    // A missing or non-text member throws the payload's own error; a text
    // that is not a finite number throws the number reader's.
    const float width = parseFloatText (payload::getText (data, "width"));
    const float height = parseFloatText (payload::getText (data, "height"));

    // The size is computed, and the payload fully checked, before the editor check, so bad input
    // throws even when there is no editor.
    const auto size = requestedDimensions (width, height, services.pageMaximumScale(), services.mainDisplay());

    // Without an active editor a size request changes nothing.
    if (! services.editorBounds().has_value())
        return;

    // The resize is posted and reads the editor bounds again when it runs, since the editor may
    // have changed or gone by then; the size is stored at once.
    post ([size] (WindowRequests& self) {
        if (const auto editor = self.services.editorBounds())
            self.services.setEditorBounds (editor->withSize (size.x, size.y));
    });

    // Stored only when an editor existed when the request came in.
    services.storeSize (static_cast<double> (size.x), static_cast<double> (size.y));
}

void WindowRequests::handleSetResolution (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto parsed = parseResolution (payload::member (data, "resolution"));

    if (! parsed.has_value())
        return; // every payload error is silent

    // The resolution is a percentage: a clamped 125 sets a page zoom of 1.25 and stores 125.
    const float value = clampResolution (*parsed);
    services.setPageZoom (static_cast<double> (value) / 100.0);
    services.storeResolution (static_cast<double> (value));
    services.requestSave();
}

void WindowRequests::handleSetTheme (const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    bool isDark = false;

    try
    {
        isDark = parseIsDark (data);
    }
    catch (const std::exception&)
    {
        // Any std::exception from parsing becomes this one fixed message, so the page's error
        // never carries the parser's text.
        throw std::runtime_error ("Error in handleSetTheme");
    }

    // Posted, so the theme is applied after the current message has been handled.
    post ([isDark] (WindowRequests& self) {
        self.services.applyTheme (isDark);
    });
}

void WindowRequests::handleOpenAudioSettings()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (! services.hasStandaloneHolder())
        return; // the plug-ins have no audio settings of their own

    post ([] (WindowRequests& self) {
        // The standalone check is repeated when the posted work runs, because the holder can go
        // between posting and running.
        if (self.services.hasStandaloneHolder())
            self.services.showAudioSettingsDialog();
    });
}

void WindowRequests::handleReloadWebView()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    services.reloadWebView();
}
} // namespace plom::webui
