#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"
#include "framework/SharedConstants.h"

#include <cmath>

namespace plom::bridge
{

// The bridge's audio callback: parameter replay, the link gate, transport
// sync (one-shots unsynced), pitch and stretch, the player through the time
// stretcher, the effect chain and the meter. The bridge never mutes.

namespace
{
// Passes of the fill loop per rendered piece; a pass that moves nothing ends it early.
constexpr int maxFillPasses = 64;

bool isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0;
}

// A sound tempo outside the followable range (from any road into the
// processor) is no tempo: the ratio it makes would be beyond the stretcher.
bool isFollowableSoundTempo (float bpm) noexcept
{
    return brellix::soundTempoRange.contains (bpm);
}
} // namespace

/** Message or audio-device thread, while no block is being processed. */
void BrellixAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preview.prepareForDeviceRate (sampleRate);
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels(), 1);
    effect.prepare ({ sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) channels });
    timeStretcher.prepare (sampleRate, channels, preparedBlockSize);
}

/** Audio thread. */
void BrellixAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    BlockPublish publish;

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
                timeStretcher.reset();

            pendingPlayerSettings = {};
        }
        else if (! hasPreviewToRender())
        {
            captureHostTempo (publish); // "bpm" follows the host while linked, sound or not
            pendingPlayerSettings = {};
        }
        else if (syncActive && preparedBlockSize > 0)
        {
            applyPendingPlayerSettings();
            const auto settings = readStretchSettings();
            float ratio = 1.0f;

            if (followTransport (buffer.getNumSamples(), settings, ratio, publish))
            {
                updatePitchAndStretch (settings, ratio);
                renderPreview (buffer);
                measureBlock (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples());
                measured = true;
            }
        }
    }

    wasLinked = linked;

    // Every silent early exit shows silence: the meter never freezes.
    if (! measured)
        measureSilence();

    publishFromAudioThread (publish);
}

bool BrellixAudioProcessor::hasPreviewToRender() const noexcept
{
    return player != nullptr;
}

// One-shots are not tempo-synced: the play request sets the override.
bool BrellixAudioProcessor::isTempoSynced() const
{
    return parameterManager.getValue (paramid::shouldTimestretch) > 0.5f && ! (parameterManager.getValue (paramid::overrideBypassTimestretch) > 0.5f);
}

void BrellixAudioProcessor::captureHostTempo (BlockPublish& publish)
{
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            effect.updatePlayhead (*position);

            if (const auto bpm = position->getBpm(); bpm.hasValue() && isUsableTempo (*bpm))
                publish.bpm = (float) *bpm;
        }
    }
}

BrellixAudioProcessor::StretchSettings BrellixAudioProcessor::readStretchSettings() const
{
    return { isTempoSynced(), parameterManager.getValue (paramid::timestretchFactor) };
}

void BrellixAudioProcessor::applyPendingPlayerSettings()
{
    auto& p = pendingPlayerSettings;

    if (p.loopingDirty)
        player->setLooping (p.looping);

    if (p.positionDirty)
        player->setPositionSeconds (p.position);

    if (p.volumeDirty)
        player->setVolume (juce::jlimit (0.0f, 1.0f, p.volume));

    p = {};
}

void BrellixAudioProcessor::resyncPreview (double targetSeconds)
{
    player->seekInLoop (targetSeconds);
    timeStretcher.reset();
    syncAnchorSeconds = targetSeconds;
    syncElapsedSeconds = 0.0;
}

// Returns false when the block stays silent (the user stopped the preview
// while the host plays).
bool BrellixAudioProcessor::followTransport (int numSamples, const StretchSettings& settings, float& ratio, BlockPublish& publish)
{
    const auto resetsBefore = timeStretcher.getResetCount();

    if (auto* hostPlayHead = getPlayHead())
    {
        if (stoppedByUser)
            return false;

        if (const auto position = hostPlayHead->getPosition())
        {
            effect.updatePlayhead (*position);

            const auto bpm = position->getBpm();
            const bool tempoUsable = bpm.hasValue() && isUsableTempo (*bpm);
            const auto soundBpm = currentSampleBpm.load();
            const bool soundHasTempo = isFollowableSoundTempo (soundBpm);

            if (tempoUsable)
            {
                publish.bpm = (float) *bpm;

                if (soundHasTempo)
                {
                    ratio = (float) (soundBpm / *bpm);
                    tempoRatio = ratio;
                }
            }

            if (settings.timestretch)
            {
                if (effect.isPlaying())
                {
                    hostWasPlaying = true;
                    const auto factor = settings.factor > 0.0f ? settings.factor : 1.0f;
                    const auto H = juce::jmax (juce::jmax (tempoRatio.load(), 0.0001f) * factor, 0.0001f);

                    const auto seconds = position->getTimeInSeconds();
                    const auto samples = position->getTimeInSamples();
                    bool haveTarget = false;
                    double target = 0.0;

                    if (seconds.hasValue())
                    {
                        // With a beat position and a sound tempo the target follows the
                        // beats, so a tempo ramp moves it smoothly; otherwise time / H.
                        const auto ppq = position->getPpqPosition();
                        target = ppq.hasValue() && tempoUsable && soundHasTempo
                                     ? *ppq * 60.0 / ((double) soundBpm * factor)
                                     : *seconds / H;
                        haveTarget = true;
                        syncTargetSeconds = (float) target;

                        const bool jumped = samples.hasValue() && std::abs (*samples - expectedHostSample) > 1;
                        const bool newPlayer = lastPlayer != nullptr && lastPlayer != player.get();
                        const bool drifted = syncStarted && std::abs ((target - syncAnchorSeconds) - syncElapsedSeconds) > resyncDriftSeconds;

                        if (! syncStarted || newPlayer || jumped || drifted)
                            resyncPreview (target);
                    }

                    if (stoppedByUser)
                    {
                        syncStarted = false;
                    }
                    else
                    {
                        if (prevStoppedByUser && haveTarget)
                            resyncPreview (target);

                        startPlaybackHoldingLock (false);
                        publish.playing = 1;
                        syncStarted = true;
                    }

                    expectedHostSample = (samples.hasValue() ? *samples : 0) + numSamples;
                    lastStretchRatio = H;
                }
                else
                {
                    if (hostWasPlaying)
                    {
                        syncTargetSeconds = 0.0f;
                        hostWasPlaying = false;
                    }

                    if (player->isPlaying() && syncStarted)
                    {
                        stopPlaybackHoldingLock();
                        publish.playing = 0;
                        stoppedByUser = false;
                        syncStarted = false;
                    }
                }
            }
        }
    }

    prevStoppedByUser = stoppedByUser;

    if (player.get() != lastPlayer)
    {
        // A new sound starts from an empty stretcher (once, if a resync above did not already).
        if (timeStretcher.getResetCount() == resetsBefore)
            timeStretcher.reset();

        lastPlayer = player.get();
    }

    return true;
}

void BrellixAudioProcessor::updatePitchAndStretch (const StretchSettings& settings, float ratio)
{
    const auto sampleKey = currentSampleKey.load();
    int offset = 0;

    // A sound without a key is never transposed by the key lock.
    if (sampleKey >= 0)
    {
        const auto targetKey = (int) parameterManager.getValue (paramid::key);
        offset = (((targetKey - sampleKey + 6) % 12) + 12) % 12 - 6;
    }

    const auto semitones = parameterManager.getValue (paramid::shift) + (parameterManager.getValue (paramid::shouldLockKey) != 0.0f ? (float) offset : 0.0f);
    const auto pitch = parameterManager.getValue (paramid::shouldPitchShift) != 0.0f
                           ? std::pow (2.0f, semitones / 12.0f)
                           : 1.0f;

    timeStretcher.setPitchFactor (pitch);

    blockStretch = (settings.timestretch ? ratio : 1.0f) * settings.factor;
    timeStretcher.setStretchFactor (blockStretch);
}

bool BrellixAudioProcessor::fillStretcher (juce::AudioBuffer<float>& chunk)
{
    const auto n = chunk.getNumSamples();

    for (int pass = 0; pass < maxFillPasses && timeStretcher.getOutputFill() < n; ++pass)
    {
        const auto inBefore = timeStretcher.getInputFill();
        const auto outBefore = timeStretcher.getOutputFill();
        const auto engineBefore = timeStretcher.getEngineInputFrames();

        if (inBefore < timeStretcher.getInputFramesNeeded())
        {
            player->renderNextBlock (chunk);
            timeStretcher.process (chunk);
        }
        else
        {
            timeStretcher.process (emptyBuffer);
        }

        const bool progressed = timeStretcher.getInputFill() != inBefore || timeStretcher.getOutputFill() != outBefore || timeStretcher.getEngineInputFrames() != engineBefore;

        if (! progressed)
            return false;
    }

    return timeStretcher.getOutputFill() >= n;
}

void BrellixAudioProcessor::renderPreview (juce::AudioBuffer<float>& buffer)
{
    if (! timeStretcher.isReady())
        return; // no engine: the block stays silent

    const auto total = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();

    // Host blocks larger than the prepared size go through in prepared-size pieces.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        const auto n = juce::jmin (preparedBlockSize, total - start);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, start, n);

        // A pull that cannot be served (no progress, busy lock) leaves silence,
        // never the raw player block.
        if (! fillStretcher (chunk) || ! timeStretcher.pull (chunk, 0, n))
            chunk.clear();

        effect.process (chunk.getArrayOfWritePointers(), channels, n);
    }

    if (syncStarted && player->isPlaying() && blockStretch > 0.0f)
        syncElapsedSeconds += total / (deviceSampleRate.load() * blockStretch);
}

void BrellixAudioProcessor::publishFromAudioThread (const BlockPublish& publish)
{
    // Written only on change: every write reaches listeners.
    if (publish.bpm > 0.0f && parameterManager.getValue (paramid::bpm) != publish.bpm)
        parameterManager.setValue (paramid::bpm, publish.bpm);

    if (publish.playing >= 0 && parameterManager.getValue (paramid::isPlaying) != (float) publish.playing)
        parameterManager.setValueNormalised (paramid::isPlaying, (float) publish.playing);
}
} // namespace plom::bridge
