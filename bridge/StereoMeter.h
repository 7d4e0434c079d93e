#pragma once

#include "framework/PluginInterfaces.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace plom::bridge
{
/** Two thin bars, left above right, showing the processor's output level:
    sampled every 16 ms, mapped from -72..+6 dBFS onto the bar and moved
    there in a linear ramp of 6 ticks. Message thread. */
class StereoMeter : public juce::Component,
                    private juce::Timer
{
public:
    explicit StereoMeter (brellix::MeterSource& source);
    ~StereoMeter() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** One timer tick: read the levels, step the ramps, repaint. */
    void tick();

    /** The bar fill (0..1) for a level: -72 dB and below empty, +6 dB and above full. */
    static float targetForLevel (float level) noexcept;

    float getDisplayedLeft() const noexcept { return displayedLeft; }
    float getDisplayedRight() const noexcept { return displayedRight; }
    juce::Rectangle<float> getLeftBar() const noexcept { return leftBar; }
    juce::Rectangle<float> getRightBar() const noexcept { return rightBar; }
    /** The drawn length of a bar for a displayed value. */
    float barLength (float displayed) const noexcept;

    static constexpr int rampSteps = 6;
    static constexpr int tickMs = 16;
    static constexpr float maxBarLength = 230.0f;

private:
    void timerCallback() override { tick(); }

    brellix::MeterSource& source;
    juce::LinearSmoothedValue<float> leftSmoother, rightSmoother;
    float displayedLeft = 0.0f, displayedRight = 0.0f;
    juce::Rectangle<float> leftBar, rightBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoMeter)
};
} // namespace plom::bridge
