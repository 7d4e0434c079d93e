#pragma once

#include "framework/MixableProcessorWrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace brellix
{

/** The processor's effect chain: input gain, an unchanged main stage, output
    gain. Disabled, both gains fade to unity over the base's ramp and the block
    then passes unchanged (switching off does not mute).

    Also keeps whether the host transport plays, as last seen by the audio
    callback.

    Threads: everything on the audio thread, after prepare(), except
    isPlaying(), which any thread may read.
*/
class Effect : public brellix::MixableEffectBase
{
public:
    using GainStage = brellix::MixableProcessorWrapper<juce::dsp::Gain<float>>;

    Effect() = default;

    bool setEnabled (bool shouldBeEnabled) override;

    /** Linear gain 10^(dB/20); at or below -100 dB the stage is silent. */
    void setInputGainDb (float decibels);
    void setOutputGainDb (float decibels);

    /** The playing flag of the host position; false when the host gives none. */
    void updatePlayhead (const juce::AudioPlayHead::PositionInfo& position);
    bool isPlaying() const noexcept { return hostPlaying.load (std::memory_order_relaxed); }

    static float decibelsToStageGain (float decibels);

protected:
    void prepareEffect (const juce::dsp::ProcessSpec& spec) override;
    void processWet (juce::AudioBuffer<float>&) override {}
    void processDry (juce::AudioBuffer<float>&) override {}
    void processInput (juce::AudioBuffer<float>& buffer) override;
    void processOutput (juce::AudioBuffer<float>& buffer) override;

private:
    GainStage inputGain;
    GainStage outputGain;
    std::atomic<bool> hostPlaying { false };
};
} // namespace brellix
