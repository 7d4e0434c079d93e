/*
 * Derives the editor's scales and window sizes from a DisplayInfo snapshot of the framework's
 * primary display. autoScaleFor builds on displayScaleFor, pluginScaleRange and clampScale bound a
 * scale, and the size functions cap their results by the display's user area. Without a main
 * display the reference values stand in, so both scales come out as 1 and sizes are left uncapped.
 */
#include "webui/EditorSizing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace plom::webui::sizing
{
DisplayInfo currentMainDisplay()
{
    DisplayInfo info;

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        info.hasMain = true;
        info.totalArea = display->totalArea;
        info.userArea = display->userArea;
        info.dpi = static_cast<float> (display->dpi);
    }

    return info;
}

float displayScaleFor (const DisplayInfo& display)
{
    // The scale grows with the square root of the pixel area: a 2560 x 1440 display gives sqrt
    // (3686400 / 3317760), about 1.054.
    const double area = display.hasMain ? static_cast<double> (display.totalArea.getWidth()) * display.totalArea.getHeight()
                                        : referenceDisplayArea;
    return static_cast<float> (std::sqrt (area / referenceDisplayArea));
}

float autoScaleFor (const DisplayInfo& display)
{
    const float dpi = display.hasMain ? display.dpi : referenceDpi;
    return dpi / referenceDpi * displayScaleFor (display);
}

ScaleRange pluginScaleRange (float autoScale)
{
    // For auto scale 1.5 the range is [1.0, 2.8125]; for 0.9 the floor 0.65 wins over 0.6, giving
    // [0.65, 1.6875].
    return { juce::jmax (defaultMinimumScale, autoScale / 1.5f), autoScale * 1.875f };
}

float clampScale (float scale, ScaleRange range)
{
    return scale < range.minimum ? range.minimum : juce::jmin (scale, range.maximum);
}

juce::Point<int> limitToDisplay (juce::Point<int> size, const DisplayInfo& display)
{
    if (! display.hasMain)
        return size;

    return { juce::jmin (size.x, display.userArea.getWidth()), juce::jmin (size.y, display.userArea.getHeight()) };
}

juce::Point<int> initialPluginSize (int savedWidth, int savedHeight, float scale, const DisplayInfo& display)
{
    auto size = limitToDisplay ({ savedWidth, savedHeight }, display);
    // The width floor comes after the display limit, so it holds even on a narrower user area. A
    // height of 0 or less means nothing was saved, and scale 1.5 then gives 1830 x 1080.
    size.x = juce::jmax (size.x, minimumWidth);

    if (size.y > 0)
        return size;

    return { juce::roundToInt (baseWidth * scale), juce::roundToInt (baseHeight * scale) };
}

SizeLimits sizeLimitsFor (float maximumScale)
{
    // Truncated: maximum scale 1.875 gives 2287 x 1350.
    const int maxWidth = static_cast<int> (static_cast<float> (baseWidth) * maximumScale);
    const int maxHeight = static_cast<int> (static_cast<float> (baseHeight) * maximumScale);
    return { minimumWidth, minimumHeight, juce::jmax (maxWidth, minimumWidth), juce::jmax (maxHeight, minimumHeight) };
}

juce::Point<int> zoomedSize (float zoom, float autoScale, const DisplayInfo& display)
{
    const int width = static_cast<int> (static_cast<float> (baseWidth) * zoom * autoScale);
    const int height = static_cast<int> (static_cast<float> (baseHeight) * zoom * autoScale);
    return limitToDisplay ({ width, height }, display);
}

float scaleForHeight (int height, ScaleRange range)
{
    return juce::jlimit (range.minimum, range.maximum, static_cast<float> (height) / static_cast<float> (baseHeight));
}

int savedSide (const juce::var& stored, int fallback)
{
    if (! (stored.isInt() || stored.isInt64() || stored.isDouble()))
        return fallback;

    const auto value = static_cast<double> (stored);
    if (! std::isfinite (value))
        return fallback;

    // Negatives become 0, 20000 becomes 16384 and 812.9 truncates to 812; strings, booleans and
    // void vars took the fallback above.
    return static_cast<int> (juce::jlimit (0.0, static_cast<double> (largestSavedSide), value));
}
} // namespace plom::webui::sizing
