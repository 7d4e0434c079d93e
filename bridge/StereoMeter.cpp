/*
 * Draws the two output-level bars. A 16 ms timer reads both levels from the meter source and maps
 * each to a 0..1 fill on a dB scale. It steps a linear ramp toward that fill and repaints. paint
 * then fills each bar with a left-to-right gradient up to its ramped length.
 */
#include "bridge/StereoMeter.h"

#include <cmath>

namespace plom::bridge
{
namespace
{
constexpr float floorDb = -72.0f;
constexpr float spanDb = 78.0f; // -72 .. +6 dBFS
const juce::Colour gradientStart (0xFFA28BFF);
const juce::Colour gradientEnd (0xFFEDFF1E);
} // namespace

StereoMeter::StereoMeter (brellix::MeterSource& sourceToUse)
    : source (sourceToUse)
{
    for (auto* s : { &leftSmoother, &rightSmoother })
    {
        // With reset(rampSteps) each new target is reached after six getNextValue calls, that is,
        // six ticks or about 96 ms.
        s->reset (rampSteps);
        s->setCurrentAndTargetValue (0.0f);
    }

    startTimer (tickMs);
}

StereoMeter::~StereoMeter()
{
    stopTimer();
}

float StereoMeter::targetForLevel (float level) noexcept
{
    // Zero, negative, NaN and infinite levels fall to the floor, so log10 only sees positive
    // finite values. Example: level 0.5 is about -6 dB, giving (-6 + 72) / 78 ≈ 0.85. Level 2
    // (about +6 dB) clamps to 1.
    const auto db = level > 0.0f && std::isfinite (level) ? 20.0f * std::log10 (level) : floorDb;
    return juce::jlimit (0.0f, 1.0f, (db - floorDb) / spanDb);
}

void StereoMeter::tick()
{
    leftSmoother.setTargetValue (targetForLevel (source.getLeftLevel()));
    rightSmoother.setTargetValue (targetForLevel (source.getRightLevel()));
    displayedLeft = leftSmoother.getNextValue();
    displayedRight = rightSmoother.getNextValue();
    repaint();
}

void StereoMeter::resized()
{
    const auto h = (float) juce::jmax (getHeight(), 0);
    const auto w = (float) juce::jmax (getWidth() - 48, 0);
    // Each bar is inset 24 px from both sides and is 8 px tall. The second sits 9 px lower,
    // leaving a 1 px gap, and the 17 px pair is centred vertically.
    leftBar = { 24.0f, (h - 17.0f) * 0.5f, w, 8.0f };
    rightBar = leftBar.translated (0.0f, 9.0f);
}

float StereoMeter::barLength (float displayed) const noexcept
{
    // The length is capped at maxBarLength however wide the bar is.
    return juce::jmin (juce::jlimit (0.0f, 1.0f, displayed) * leftBar.getWidth(), maxBarLength);
}

void StereoMeter::paint (juce::Graphics& g)
{
    for (const auto& [bar, displayed] : { std::pair (leftBar, displayedLeft), std::pair (rightBar, displayedRight) })
    {
        const auto length = barLength (displayed);
        if (length <= 0.0f)
            continue;

        g.setGradientFill (juce::ColourGradient (gradientStart, bar.getX(), 0.0f, gradientEnd, bar.getX() + length, 0.0f, false));
        g.fillRoundedRectangle (bar.withWidth (length), 2.0f);
    }
}
} // namespace plom::bridge
