/*
 * Turns loosely typed values from the page into bounded ints and floats, then computes window
 * sizes, the zoom, the theme flag and the drag limits from them. Text numbers go through
 * finiteTextNumber, and JSON numbers go through coordinate or parseResolution. Every float is
 * clamped before it becomes an int, so no conversion leaves the int range. DragYGuard is the only
 * stateful part: it carries the last y and a run count between calls, so its answers depend on the
 * order in which y values are fed to it.
 */
#include "webui/WindowRules.h"

#include "webui/NumberText.h"
#include "webui/PagePayload.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace plom::webui::windowrules
{
namespace
{
// The int limits as doubles. Both are exactly representable, so a truncated double clamped to them
// casts back to int without overflow.
constexpr double intLowest = static_cast<double> (std::numeric_limits<int>::lowest());
constexpr double intHighest = static_cast<double> (std::numeric_limits<int>::max());

std::optional<float> finiteTextNumber (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;

    try
    {
        // Any exception from the parse becomes nullopt instead of reaching the caller.
        return parseFloatText (value.toString().toStdString()); // refuses "nan" and "inf"
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

/** trunc (value) for a finite float clamped to [lowest, highest]. */
int truncatedWithin (float value, int lowest, int highest)
{
    // Clamping before the cast keeps the float-to-int conversion defined. The cast then drops the
    // fraction towards zero, so 1050.7 gives 1050.
    return static_cast<int> (juce::jlimit (static_cast<float> (lowest), static_cast<float> (highest), value));
}
} // namespace

std::optional<float> numberTextMember (const juce::var& data, const char* key, float whenAbsent)
{
    // An absent member gives the caller's default, while a present but bad one gives nullopt, so
    // callers can tell the two apart.
    if (! payload::hasMember (data, key))
        return whenAbsent;

    return finiteTextNumber (payload::member (data, key));
}

std::optional<int> coordinate (const juce::var& value)
{
    if (value.isInt())
        return static_cast<int> (value);

    // 64-bit ints also pass through double and get the same truncation and clamp: 3.9 gives 3,
    // -3.9 gives -3, and 1e12 gives the int maximum.
    if (value.isInt64() || value.isDouble())
    {
        const auto number = static_cast<double> (value);

        if (! std::isfinite (number))
            return std::nullopt;

        return static_cast<int> (juce::jlimit (intLowest, intHighest, std::trunc (number)));
    }

    return std::nullopt;
}

std::optional<juce::Point<int>> cornerResizeSize (juce::Point<int> startSize, float dx, float dy, const sizing::DisplayInfo& display)
{
    if (! std::isfinite (dx) || ! std::isfinite (dy))
        return std::nullopt;

    const float width = static_cast<float> (startSize.x) + dx;
    const float height = static_cast<float> (startSize.y) + dy;
    const juce::Point<int> size { truncatedWithin (width, sizing::minimumWidth, sizing::cornerMaximumWidth),
                                  truncatedWithin (height, sizing::minimumHeight, sizing::cornerMaximumHeight) };
    return sizing::limitToDisplay (size, display);
}

juce::Point<int> requestedDimensions (float width, float height, float maximumScale, const sizing::DisplayInfo& display)
{
    const float widthCap = static_cast<float> (sizing::pageRequestCapWidth) * maximumScale;
    const float heightCap = static_cast<float> (sizing::pageRequestCapHeight) * maximumScale;
    // The floor is applied first and the cap last, so when a small maximumScale puts the cap under
    // the minimum, the result is the cap.
    const float w = juce::jmin (widthCap, juce::jmax (static_cast<float> (sizing::minimumWidth), width));
    const float h = juce::jmin (heightCap, juce::jmax (static_cast<float> (sizing::minimumHeight), height));

    // The caps come from a scale the editor computed; keep them within int.
    const juce::Point<int> size { truncatedWithin (w, 0, sizing::largestSavedSide),
                                  truncatedWithin (h, 0, sizing::largestSavedSide) };
    return sizing::limitToDisplay (size, display);
}

std::optional<float> parseResolution (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto number = static_cast<double> (value);

        if (! std::isfinite (number))
            return std::nullopt;

        // Clamping to ±1e30 keeps the later float conversion finite; a double beyond the float
        // range would not stay finite.
        return static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, number));
    }

    if (value.isString())
        return finiteTextNumber (value.toString().removeCharacters ("%"));

    return std::nullopt;
}

float clampResolution (float percent)
{
    return juce::jlimit (minimumResolution, maximumResolution, percent);
}

bool parseIsDark (const juce::var& data)
{
    const auto value = payload::member (data, "isDark");

    // Only a 32-bit int counts here; a 64-bit int, a double or the text "1" all give false.
    if (value.isBool())
        return static_cast<bool> (value);

    if (value.isInt())
        return static_cast<int> (value) != 0;

    if (value.isString())
        return value.toString() == "true";

    return false;
}

bool isDragJump (juce::int64 dx, juce::int64 dy)
{
    return std::abs (dx) > dragJumpDistance || std::abs (dy) > dragJumpDistance;
}

bool DragYGuard::recordAndCheck (int y)
{
    // The first y ever seen becomes its own previous value, so its difference is 0 and it resets
    // the run.
    if (! hasLastY)
    {
        hasLastY = true;
        lastY = y;
    }

    bool isJump = false;
    const auto difference = std::abs (static_cast<juce::int64> (lastY) - y);

    // Example: from lastY 100, the y values 1200, 2300 and 3400 each differ by 1100. The run
    // counts 1, then 2, and the third makes 3, which exceeds dragYJumpsBeforeReanchor, reports a
    // jump and restarts the count. Any difference of 1000 or less in between resets the run.
    if (difference <= dragYJumpDistance)
    {
        largeJumps = 0;
    }
    else if (++largeJumps > dragYJumpsBeforeReanchor)
    {
        largeJumps = 0;
        isJump = true;
    }

    lastY = y;
    return isJump;
}

juce::Point<int> limitDragTarget (juce::Point<juce::int64> target, int windowWidth, juce::Rectangle<int> userArea)
{
    // With a user area from x 0 to 1920 and a window 1000 wide, x stays within [-900, 1820], so at
    // least dragVisibleWidth pixels of the window remain on the area.
    const juce::int64 lowestX = static_cast<juce::int64> (userArea.getX()) - windowWidth + dragVisibleWidth;
    const juce::int64 highestX = static_cast<juce::int64> (userArea.getRight()) - dragVisibleWidth;
    const juce::int64 lowestY = userArea.getY();
    const juce::int64 highestY = static_cast<juce::int64> (userArea.getBottom()) - dragBottomMargin;

    // Below the lower bound gives the lower bound, otherwise at most the upper one.
    const auto x = target.x < lowestX ? lowestX : juce::jmin (target.x, highestX);
    const auto y = target.y < lowestY ? lowestY : juce::jmin (target.y, highestY);
    return { static_cast<int> (x), static_cast<int> (y) };
}
} // namespace plom::webui::windowrules
