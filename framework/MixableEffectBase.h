#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace brellix
{
/** An element of a processor's effect chain: a wet path crossfaded against a
    dry copy of its input, so that switching it on or off never clicks.

    The wet level moves in decibels between 0 dB and the floor of -100 dB over
    rampSeconds; a fully disabled effect runs only its dry path.

    Threads: prepare() on the message or audio-device thread before the first
    block; process(), setEnabled() and setMix() on the audio thread (the
    processor calls the switches from parameter callbacks at the top of a block).
*/
class MixableEffectBase
{
public:
    static constexpr float floorDb = -100.0f;

    struct Ramp
    {
        float current = 0.0f; // dB
        float target = 0.0f;  // dB
        int remaining = 0;    // steps left
        float step = 0.0f;    // dB per sample
        int totalSteps = 0;
    };

    MixableEffectBase() = default;
    virtual ~MixableEffectBase() = default;

    /** Switches the effect; returns true when it is now off. Audio thread. */
    virtual bool setEnabled (bool shouldBeEnabled);

    /** Sizes every buffer for the spec and jumps each ramp to its target. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Processes the block in place. Audio thread; allocates nothing for blocks
        up to the prepared size. */
    void process (float* const* channels, int numChannels, int numSamples);

    /** Sets the wet share in percent and retargets the ramps. Audio thread. */
    void setMix (double percent);

    bool isEnabled() const noexcept { return enabled; }
    const Ramp& getRamp (int channel) const { return ramps[(size_t) channel]; }

protected:
    virtual void prepareEffect (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void processWet (juce::AudioBuffer<float>& buffer) = 0;
    virtual void processDry (juce::AudioBuffer<float>&) {}
    virtual void processInput (juce::AudioBuffer<float>&) {}
    virtual void processOutput (juce::AudioBuffer<float>&) {}

    double rampSeconds = 0.035;
    juce::AudioBuffer<float> dryBuffer;
    bool enabled = true;
    double mixPercent = 100.0;
    double sampleRate = 48000.0;
    std::vector<Ramp> ramps;
    std::vector<float> dryGains;
    std::vector<float> wetGains;

private:
    float targetLevelDb() const;
    void updateRamps (int numSamples);

    JUCE_DECLARE_NON_COPYABLE (MixableEffectBase)
};
} // namespace brellix
