#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace brellix
{
/** The framework's resizable corner with an icon of two strokes. Message thread. */
class ResizeCorner : public juce::ResizableCornerComponent
{
public:
    ResizeCorner (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer);
    ~ResizeCorner() override;

    void paint (juce::Graphics& g) override;

    /** The icon is drawn into this part of the corner's bounds. */
    static juce::Rectangle<float> iconArea (juce::Rectangle<float> bounds);

private:
    std::unique_ptr<juce::Drawable> icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizeCorner)
};
} // namespace brellix
