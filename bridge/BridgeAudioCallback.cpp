#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"

namespace plom::bridge
{

// The bridge's audio callback: parameter replay, the link gate, the shared
// preview renderer (transport sync with one-shots unsynced, pitch and
// stretch, the player through the time stretcher, the effect chain) and the
// meter. The bridge never mutes.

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
    parameterManager.processPendingChanges();

    const bool linked = connected.load();
    bool measured = false;

    {
        const juce::SpinLock::ScopedLockType playerScope (playerLock);

        buffer.clear();

        if (! linked)
        {
            // Reset once, on the edge: the stretcher's reset is not cheap.
            if (wasLinked)
                renderer.getTimeStretcher().reset();

            renderer.dropPendingPlayerSettings();
        }
        else if (! hasPreviewToRender())
        {
            captureHostTempo (publish); // "bpm" follows the host while linked, sound or not
            renderer.dropPendingPlayerSettings();
        }
        else if (syncActive && renderer.isPrepared())
        {
            if (renderer.renderBlock (buffer, getPlayHead(), isTempoSynced(), publish))
            {
                measureBlock (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples());
                measured = true;
            }
        }
    }

    wasLinked = linked;

    // Every silent early exit shows silence: the meter never freezes.
    if (! measured)
        measureSilence();

    renderer.publishFromAudioThread (publish);
}

/** Audio thread, holding playerLock. */
bool BrellixAudioProcessor::hasPreviewToRender() const noexcept
{
    return player != nullptr;
}

// One-shots are not tempo-synced: the play request sets the override.
bool BrellixAudioProcessor::isTempoSynced() const
{
    return parameterManager.getValue (paramid::shouldTimestretch) > 0.5f && ! (parameterManager.getValue (paramid::overrideBypassTimestretch) > 0.5f);
}

/** Audio thread, holding playerLock, linked without a sound. */
void BrellixAudioProcessor::captureHostTempo (engine::SyncedPreviewRenderer::BlockPublish& publish)
{
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            effect.updatePlayhead (*position);

            if (const auto bpm = position->getBpm(); bpm.hasValue() && engine::SyncedPreviewRenderer::isUsableTempo (*bpm))
                publish.bpm = (float) *bpm;
        }
    }
}
} // namespace plom::bridge
