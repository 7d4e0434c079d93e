/*
 * Crossfades an effect's wet path against a dry copy of its input, with the wet level ramping in
 * decibels. setEnabled and setMix retarget the ramps through targetLevelDb, and prepare sizes the
 * buffers and snaps each ramp to its target. process runs the input hook, turns channel 0's ramp
 * into per-sample wet and dry gains, and sums the two paths, so prepare must come before the first
 * block that is to be processed.
 */
#include "framework/MixableEffectBase.h"

#include <cmath>

namespace brellix
{
bool MixableEffectBase::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
    setMix (mixPercent);
    return ! enabled;
}

float MixableEffectBase::targetLevelDb() const
{
    // A disabled effect targets the floor whatever the mix. At 50 % the target is 20·log10(0.5) ≈
    // -6.02 dB, which updateRamps turns back into a wet gain of 0.5.
    const auto share = (enabled ? 1.0 : 0.0) * mixPercent / 100.0;

    if (share <= 0.0)
        return floorDb;

    return juce::jmax (floorDb, (float) (20.0 * std::log10 (share)));
}

void MixableEffectBase::setMix (double percent)
{
    mixPercent = percent;
    const auto level = targetLevelDb();

    for (auto& ramp : ramps)
    {
        // A ramp already heading for this level keeps its remaining steps instead of starting the
        // full ramp time again.
        if (juce::approximatelyEqual (ramp.target, level))
            continue;

        ramp.target = level;

        // A full ramp starts from the present level: at 48 kHz, 0.035 s gives 1680 steps, so going
        // from -100 dB to 0 dB moves about 0.06 dB per sample. Before prepare(), totalSteps is 0
        // and the level jumps.
        if (ramp.totalSteps > 0)
        {
            ramp.remaining = ramp.totalSteps;
            ramp.step = (level - ramp.current) / (float) ramp.totalSteps;
        }
        else
        {
            ramp.current = level;
            ramp.remaining = 0;
        }
    }
}

void MixableEffectBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto numChannels = juce::jmax (1, (int) spec.numChannels);
    const auto maxBlock = juce::jmax (1, (int) spec.maximumBlockSize);

    // A new channel count starts from the switch's present level.
    ramps.resize ((size_t) numChannels, Ramp { targetLevelDb(), targetLevelDb(), 0, 0.0f, 0 });

    for (auto& ramp : ramps)
    {
        ramp.totalSteps = (int) std::lround (spec.sampleRate * rampSeconds);
        ramp.remaining = 0;
        ramp.current = ramp.target;
    }

    // Everything the audio thread touches is sized here, never in process().
    dryBuffer.setSize (numChannels, maxBlock, false, true, false);
    dryGains.assign ((size_t) maxBlock, 0.0f);
    wetGains.assign ((size_t) maxBlock, 1.0f);

    sampleRate = spec.sampleRate;
    prepareEffect (spec);
}

void MixableEffectBase::updateRamps (int numSamples)
{
    // Only channel 0's ramp is advanced; the other ramps are overwritten with it at the end, so
    // every channel gets the same gain curve.
    auto& ramp = ramps.front();

    for (int i = 0; i < numSamples; ++i)
    {
        float level = ramp.target;

        if (ramp.remaining > 0)
        {
            --ramp.remaining;
            // The last step lands exactly on the target, so rounding in the summed steps never
            // leaves the level just off it.
            ramp.current = ramp.remaining == 0 ? ramp.target : ramp.current + ramp.step;
            level = ramp.current;
        }

        // Wet and dry gains add up to 1 in amplitude; at the floor the wet gain is exactly 0.
        const auto wet = level > floorDb ? std::pow (10.0f, level * 0.05f) : 0.0f;
        const auto dry = 1.0f - wet;

        // Once the ramp has settled, the rest of the block gets the same gains and the loop ends
        // early.
        if (ramp.remaining < 1)
        {
            std::fill (wetGains.begin() + i, wetGains.begin() + numSamples, wet);
            std::fill (dryGains.begin() + i, dryGains.begin() + numSamples, dry);
            break;
        }

        wetGains[(size_t) i] = wet;
        dryGains[(size_t) i] = dry;
    }

    for (size_t ch = 1; ch < ramps.size(); ++ch)
        ramps[ch] = ramp;
}

void MixableEffectBase::process (float* const* channels, int numChannels, int numSamples)
{
    if (ramps.empty() || numSamples <= 0)
        return; // not prepared: the block passes unchanged

    // Blocks beyond the prepared size or channel count are a caller error;
    // they are cut to what was prepared instead of growing anything here.
    numChannels = juce::jmin (numChannels, dryBuffer.getNumChannels());
    numSamples = juce::jmin (numSamples, dryBuffer.getNumSamples());

    juce::AudioBuffer<float> main (channels, numChannels, numSamples); // a view, no copy
    processInput (main);

    const auto& ramp = ramps.front();
    const bool switchedOn = enabled && mixPercent != 0.0;
    // The effect stays active while the level is still above the floor, so switching off fades out
    // before only the dry path runs.
    const bool active = switchedOn || (int) ramp.current != (int) floorDb;

    if (! active)
    {
        processDry (main);
        return;
    }

    // When fully wet and settled, the dry copy and the mixing are skipped; updateRamps still runs
    // so the gain vectors stay current.
    const bool fullWet = (enabled ? 1.0 : 0.0) * mixPercent == 100.0 && ramp.current == 0.0f && ramp.remaining == 0;

    updateRamps (numSamples);

    if (fullWet)
    {
        processWet (main);
        processOutput (main);
        return;
    }

    juce::AudioBuffer<float> dry (dryBuffer.getArrayOfWritePointers(), numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        dry.copyFrom (ch, 0, main, ch, 0, numSamples);

    processWet (main);
    processDry (dry);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* wetData = main.getWritePointer (ch);
        auto* dryData = dry.getWritePointer (ch);
        juce::FloatVectorOperations::multiply (wetData, wetGains.data(), numSamples);
        juce::FloatVectorOperations::multiply (dryData, dryGains.data(), numSamples);
        juce::FloatVectorOperations::add (wetData, dryData, numSamples);
    }

    processOutput (main);
}
} // namespace brellix
