/*
 * Draws the framework's resizable corner as a two-stroke SVG icon. The constructor parses the icon
 * once, and each paint copies it, tints the white strokes half-transparent and fits the copy into
 * the lower-right part of the bounds.
 */
#include "framework/ResizeCorner.h"

namespace brellix
{
namespace
{
const char* const iconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">)"
    R"(<path d="M9 20L20 9" stroke="white" stroke-linecap="round"/>)"
    R"(<path d="M15 20L20 15" stroke="white" stroke-linecap="round"/></svg>)";

// An alpha of 0x80 out of 255 gives roughly half opacity.
const juce::Colour iconColour = juce::Colours::white.withAlpha ((juce::uint8) 0x80);
} // namespace

ResizeCorner::ResizeCorner (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer)
    : juce::ResizableCornerComponent (componentToResize, boundsConstrainer)
{
    // If the text fails to parse, icon stays null and paint draws nothing.
    if (auto xml = juce::parseXML (iconSvg))
        icon = juce::Drawable::createFromSVG (*xml);
}

ResizeCorner::~ResizeCorner() = default;

juce::Rectangle<float> ResizeCorner::iconArea (juce::Rectangle<float> bounds)
{
    // Example: 24 by 24 bounds give x = y = 9 and a 12 by 12 box, so the icon ends at 21, three
    // pixels short of the far edges.
    return { bounds.getX() + bounds.getWidth() * 0.375f, bounds.getY() + bounds.getHeight() * 0.375f,
             bounds.getWidth() * 0.5f, bounds.getHeight() * 0.5f };
}

void ResizeCorner::paint (juce::Graphics& g)
{
    if (icon == nullptr)
        return;

    // The tint goes on a copy, so the parsed icon keeps its white strokes for the next paint.
    auto tinted = icon->createCopy();
    tinted->replaceColour (juce::Colours::white, iconColour);
    tinted->drawWithin (g, iconArea (getLocalBounds().toFloat().withPosition (0.0f, 0.0f)),
                        juce::RectanglePlacement::fillDestination, 1.0f);
}
} // namespace brellix
