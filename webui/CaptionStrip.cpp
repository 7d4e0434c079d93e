/*
 * Reads a window's caption strip from its property set and tests points against it.
 * markAsMainWindowStrip writes the three properties that stripOf reads back, and isCaptionHit
 * takes stripOf's result, so a window has a strip only once it has been marked.
 */
#include "webui/CaptionStrip.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace plom::webui::caption
{
namespace
{
std::optional<int> numberProperty (const juce::NamedValueSet& properties, const juce::Identifier& name)
{
    const auto* value = properties.getVarPointer (name);

    if (value == nullptr || ! (value->isInt() || value->isInt64() || value->isDouble()))
        return std::nullopt;

    const auto number = static_cast<double> (*value);

    if (! std::isfinite (number))
        return std::nullopt;

    // Clamped before the cast so that a huge double cannot overflow int: 1e9 becomes 65536, and
    // 24.7 truncates to 24.
    return static_cast<int> (juce::jlimit (-65536.0, 65536.0, number));
}
} // namespace

std::optional<Strip> stripOf (const juce::NamedValueSet& properties)
{
    const auto height = numberProperty (properties, stripHeightProperty);

    // The height alone decides whether a strip exists; the insets only narrow it.
    if (! height.has_value())
        return std::nullopt;

    return Strip { *height, numberProperty (properties, leftInsetProperty).value_or (0),
                   numberProperty (properties, rightInsetProperty).value_or (0) };
}

bool isCaptionHit (juce::Point<int> local, int windowWidth, const std::optional<Strip>& strip)
{
    if (! strip.has_value())
        return false;

    // Half-open on both axes: for the main strip in an 800-wide window, y 0..24 and x 8..727 hit.
    return local.y >= 0 && local.y < strip->height && local.x >= strip->leftInset && local.x < windowWidth - strip->rightInset;
}

void markAsMainWindowStrip (juce::NamedValueSet& properties)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    properties.set (stripHeightProperty, mainStripHeight);
    properties.set (leftInsetProperty, mainLeftInset);
    properties.set (rightInsetProperty, mainRightInset);
}
} // namespace plom::webui::caption
