#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace plom::webui::caption
{
/** The strip at the top of the standalone window's content that behaves
    like its caption. On Windows the window procedure's hit test asks this
    rule; X11 leaves the caption to the window manager (the native title bar
    is on), so there the rule is kept only as this tested function. */

/** The window properties that describe the strip, in logical pixels. */
inline const juce::Identifier stripHeightProperty ("winDragStripHeight");
inline const juce::Identifier leftInsetProperty ("winTitlebarLeftInset");
inline const juce::Identifier rightInsetProperty ("winTitlebarRightInset");

/** The main window's values. */
inline constexpr int mainStripHeight = 25;
inline constexpr int mainLeftInset = 8;
inline constexpr int mainRightInset = 72;

struct Strip
{
    int height = 0, leftInset = 0, rightInset = 0;
};

/** The strip that a window's properties describe. A window without the
    strip-height property (dialogs, alerts, progress windows, pop-up menus)
    has none, so their controls near the top stay clickable; a missing inset
    counts as 0; a value that is not a finite number counts as missing. */
std::optional<Strip> stripOf (const juce::NamedValueSet& properties);

/** True when a point in the window's local logical coordinates is a caption
    hit: 0 <= y < height and left <= x < width - right. */
bool isCaptionHit (juce::Point<int> local, int windowWidth, const std::optional<Strip>& strip);

/** Sets the main window's three properties. Message thread. */
void markAsMainWindowStrip (juce::NamedValueSet& properties);
} // namespace plom::webui::caption
