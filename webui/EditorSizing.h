#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace plom::webui::sizing
{
/** The editor's size rules as plain functions of a display description, so
    they can be checked without a window. */

inline constexpr int baseWidth = 1220;
inline constexpr int baseHeight = 720;
inline constexpr int minimumWidth = 980;
inline constexpr int minimumHeight = 500;
inline constexpr double referenceDisplayArea = 3317760.0; // 2304 x 1440
inline constexpr float referenceDpi = 96.0f;
inline constexpr float defaultMinimumScale = 0.65f;
inline constexpr float defaultMaximumScale = 1.875f;

/** The cap on sizes the page asks for: this size times the page host's
    maximum scale. A limit, not a second base size: the editor's base stays
    baseWidth x baseHeight. */
inline constexpr int pageRequestCapWidth = 1200;
inline constexpr int pageRequestCapHeight = 800;
/** The page host's maximum scale until a plug-in editor hands over its own range. */
inline constexpr float defaultPageMaximumScale = 1.5f;
/** The resize corner's largest size: the cap at the default maximum scale (1800 x 1200). */
inline constexpr int cornerMaximumWidth = static_cast<int> (pageRequestCapWidth * defaultPageMaximumScale);
inline constexpr int cornerMaximumHeight = static_cast<int> (pageRequestCapHeight * defaultPageMaximumScale);

struct DisplayInfo
{
    bool hasMain = false;
    juce::Rectangle<int> totalArea;
    juce::Rectangle<int> userArea;
    float dpi = referenceDpi;
};

/** The main display as the framework reports it (hasMain false without one). */
DisplayInfo currentMainDisplay();

/** sqrt (total area / reference area); 1 without a main display. */
float displayScaleFor (const DisplayInfo& display);

/** dpi / 96 x display scale. */
float autoScaleFor (const DisplayInfo& display);

struct ScaleRange
{
    float minimum = defaultMinimumScale;
    float maximum = defaultMaximumScale;
};

/** The plug-in's scale range for an auto scale a: [max (0.65, a / 1.5), a x 1.875]. */
ScaleRange pluginScaleRange (float autoScale);

/** Below the minimum gives the minimum, otherwise at most the maximum. */
float clampScale (float scale, ScaleRange range);

/** Each side at most the main display's user area (no limit without one). */
juce::Point<int> limitToDisplay (juce::Point<int> size, const DisplayInfo& display);

/** The plug-in's first size from the saved width and height and the scale. */
juce::Point<int> initialPluginSize (int savedWidth, int savedHeight, float scale, const DisplayInfo& display);

/** The largest side a saved size may have. */
inline constexpr int largestSavedSide = 16384;

/** A saved side from the settings file: a finite number held within
    0..largestSavedSide, anything else the fallback. */
int savedSide (const juce::var& stored, int fallback);

struct SizeLimits
{
    int minimumWidth, minimumHeight, maximumWidth, maximumHeight;
};

/** 980 x 500 up to trunc (1220 x max) x trunc (720 x max), the maximum never below the minimum. */
SizeLimits sizeLimitsFor (float maximumScale);

/** The window size for a page zoom: trunc (1220 x zoom x auto) x trunc (720 x zoom x auto), display-limited. */
juce::Point<int> zoomedSize (float zoom, float autoScale, const DisplayInfo& display);

/** The scale kept for an editor height: height / 720 clamped to [minimum, maximum]. */
float scaleForHeight (int height, ScaleRange range);
} // namespace plom::webui::sizing
