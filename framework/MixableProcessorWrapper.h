#pragma once

#include "framework/MixableEffectBase.h"

namespace brellix
{
/** Runs a juce::dsp processor as the wet path of a mixable effect, so that
    switching it off crossfades to the unprocessed signal.

    Threads: as MixableEffectBase; processor() is for setters called on the
    audio thread (parameter callbacks).
*/
template <typename Processor>
class MixableProcessorWrapper : public MixableEffectBase
{
public:
    Processor& processor() noexcept { return wrapped; }
    const Processor& processor() const noexcept { return wrapped; }

protected:
    void prepareEffect (const juce::dsp::ProcessSpec& spec) override
    {
        // The processor's own smoothing stays at zero length: changes of its
        // setting take effect at once; the crossfade belongs to the base.
        wrapped.prepare (spec);
    }

    void processWet (juce::AudioBuffer<float>& buffer) override
    {
        juce::dsp::AudioBlock<float> block (buffer);
        wrapped.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

private:
    Processor wrapped;
};
} // namespace brellix
