/*
 * Puts an unchanged main stage between an input and an output gain stage. Decibel settings become
 * linear gains on each stage, and enabling goes to the base and to both stages together.
 * prepareEffect() sizes both stages, and the host's playing flag is kept in an atomic so other
 * threads can read it.
 */
#include "framework/Effect.h"

#include <cmath>

namespace brellix
{

bool Effect::setEnabled (bool shouldBeEnabled)
{
    const auto nowOff = MixableEffectBase::setEnabled (shouldBeEnabled);
    inputGain.setEnabled (shouldBeEnabled);
    outputGain.setEnabled (shouldBeEnabled);
    return nowOff;
}

// At or below floorDb the gain is exactly 0; above it, the gain is 10^(dB/20), so 0 dB gives 1 and
// -6 dB gives about 0.501.
float Effect::decibelsToStageGain (float decibels)
{
    return decibels <= floorDb ? 0.0f : std::pow (10.0f, decibels / 20.0f);
}

void Effect::setInputGainDb (float decibels)
{
    inputGain.processor().setGainLinear (decibelsToStageGain (decibels));
}

void Effect::setOutputGainDb (float decibels)
{
    outputGain.processor().setGainLinear (decibelsToStageGain (decibels));
}

void Effect::updatePlayhead (const juce::AudioPlayHead::PositionInfo& position)
{
    hostPlaying.store (position.getIsPlaying(), std::memory_order_relaxed);
}

void Effect::prepareEffect (const juce::dsp::ProcessSpec& spec)
{
    inputGain.prepare (spec);
    outputGain.prepare (spec);
}

void Effect::processInput (juce::AudioBuffer<float>& buffer)
{
    inputGain.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void Effect::processOutput (juce::AudioBuffer<float>& buffer)
{
    outputGain.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}
} // namespace brellix
