#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

namespace plom::sampler
{

// The audio callback: parameter replay, the shared preview renderer (transport
// sync, pitch and stretch, the player through the time stretcher, the effect
// chain), the output clearing and the bridge mute.

/** Message or audio-device thread, while no block is being processed. */
void BrellixAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels(), 1);
    renderer.prepare (sampleRate, channels, maximumExpectedSamplesPerBlock);
}

/** Audio thread. */
void BrellixAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    engine::SyncedPreviewRenderer::BlockPublish publish;

    // Before the player lock: listeners of replayed changes may read the
    // player through the guarded queries, which take that lock.
    replayParameterChanges();

    {
        const juce::SpinLock::ScopedLockType playerScope (playerLock);

        clearOutput (buffer);

        if (hasPreviewToRender() && renderer.isPrepared())
        {
            const bool tempoSynced = parameterManager.getValue (paramid::shouldTimestretch) > 0.5f;

            if (renderer.renderBlock (buffer, getPlayHead(), tempoSynced, publish))
                muteForBridge (buffer);
        }
        else
        {
            renderer.dropPendingPlayerSettings();
        }
    }

    renderer.publishFromAudioThread (publish);
}

/** Audio thread, holding playerLock. */
void BrellixAudioProcessor::clearOutput (juce::AudioBuffer<float>& buffer)
{
    buffer.clear();

    // Outputs beyond the inputs are cleared as well (a no-op on a cleared buffer).
    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

/** Audio thread. */
void BrellixAudioProcessor::replayParameterChanges()
{
    // Every block, sound or not, so no change waits and the audio thread is
    // known from the first block on.
    parameterManager.processPendingChanges();
}

/** Audio thread, holding playerLock. */
void BrellixAudioProcessor::muteForBridge (juce::AudioBuffer<float>& buffer)
{
    if (bridgeMode)
        buffer.applyGain (0.0f);
}
} // namespace plom::sampler
