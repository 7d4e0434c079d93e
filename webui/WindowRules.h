#pragma once

#include "webui/EditorSizing.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace plom::webui::windowrules
{
/** The arithmetic of the page's window requests as plain functions: the
    corner resize, requested dimensions, the page zoom, the theme flag and
    the window drag's limits and jump guard. Non-finite numbers are treated
    like unparseable ones everywhere. Any thread. */

//============================================================================== numbers from the page
/** A number-text member: `whenAbsent` when the member is missing; nullopt
    when it is present but not a text holding a finite number. */
std::optional<float> numberTextMember (const juce::var& data, const char* key, float whenAbsent);

/** A coordinate: 32/64-bit integers and 64-bit floats (truncated towards
    zero), held within the int range; nullopt for any other type and for
    non-finite floats. */
std::optional<int> coordinate (const juce::var& value);

//============================================================================== corner resize and dimensions
/** trunc (start + delta) clamped to [980, 1800] x [500, 1200] (sums in
    float), then limited to the main display's user area; nullopt when a
    delta is not finite, as for an unparseable one. */
std::optional<juce::Point<int>> cornerResizeSize (juce::Point<int> startSize, float dx, float dy, const sizing::DisplayInfo& display);

/** w = min (1200 x maxScale, max (980, w)), h = min (800 x maxScale, max (500, h)),
    truncated and limited to the main display's user area. */
juce::Point<int> requestedDimensions (float width, float height, float maximumScale, const sizing::DisplayInfo& display);

//============================================================================== zoom and theme
inline constexpr float minimumResolution = 50.0f;
inline constexpr float maximumResolution = 200.0f;

/** A resolution in percent from any numeric type, or from a text with every
    "%" removed; nullopt for anything else, a text that does not parse and
    non-finite values. */
std::optional<float> parseResolution (const juce::var& value);

/** Clamped to [50, 200]. */
float clampResolution (float percent);

/** The "isDark" member: a bool as given, a 32-bit int when non-zero, a text
    only when exactly "true"; absent or anything else false. */
bool parseIsDark (const juce::var& data);

//============================================================================== window drag
inline constexpr int dragJumpDistance = 500;       // a pointer report this far from the anchor re-anchors
inline constexpr int dragYJumpDistance = 1000;     // y differences beyond this count towards the guard
inline constexpr int dragYJumpsBeforeReanchor = 2; // the third in a row re-anchors
inline constexpr int dragVisibleWidth = 100;       // pixels of the window kept on the display sideways
inline constexpr int dragBottomMargin = 30;        // the top edge stays this far above the bottom

/** |dx| > 500 or |dy| > 500. */
bool isDragJump (juce::int64 dx, juce::int64 dy);

/** The pointer y guard across drags: the last y (the first y ever seen
    until then) and the count of consecutive large y differences. */
struct DragYGuard
{
    bool hasLastY = false;
    int lastY = 0;
    int largeJumps = 0;

    /** Records y; true when it is the third consecutive y more than 1000
        away from the previous one (the counter then starts again). */
    bool recordAndCheck (int y);
};

/** The window's new top-left for a target: x within
    [ua.x - w + 100, ua.right - 100], y within [ua.y, ua.bottom - 30]. */
juce::Point<int> limitDragTarget (juce::Point<juce::int64> target, int windowWidth, juce::Rectangle<int> userArea);
} // namespace plom::webui::windowrules
