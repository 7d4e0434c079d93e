#include "engine/BeatSyncSteering.h"
#include "framework/SharedConstants.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

#include <cmath>

namespace plom::sampler
{

// The audio callback: parameter replay, transport sync, pitch and stretch,
// the player through the time stretcher, the effect chain, the bridge mute.

namespace
{
// Passes of the fill loop per rendered piece (each runs the engine about one
// hop: large blocks at low rates take hundreds); a pass that moves nothing
// ends it early.
constexpr int maxFillPasses = 2048;

bool isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0;
}

// A stretch the engine holds at the edge of its range cannot keep up with
// the transport: steering it, or re-seeking it for falling behind, is no use.
bool isFollowableStretch (double stretch) noexcept
{
    const auto steered = 1.0 + engine::BeatSyncSteering::maxCorrection;
    return stretch * steered <= engine::TimeStretcher::highestFactor && stretch / steered >= engine::TimeStretcher::lowestFactor;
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
    playerBlock.setSize (channels, timeStretcher.getMaxInputBlock(), false, true, false);
}

/** Audio thread. */
void BrellixAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    BlockPublish publish;

    // Before the player lock: listeners of replayed changes may read the
    // player through the guarded queries, which take that lock.
    replayParameterChanges();

    {
        const juce::SpinLock::ScopedLockType playerScope (playerLock);

        clearOutput (buffer);

        if (hasPreviewToRender() && preparedBlockSize > 0)
        {
            applyPendingPlayerSettings();
            const auto settings = readStretchSettings();
            float ratio = 1.0f;

            if (followTransport (buffer.getNumSamples(), settings, ratio, publish))
            {
                updatePitchAndStretch (settings, ratio);
                renderPreview (buffer);
                muteForBridge (buffer);
            }
        }
        else
        {
            pendingPlayerSettings = {}; // the callbacks act only on a player that exists
        }
    }

    publishFromAudioThread (publish);
}

void BrellixAudioProcessor::clearOutput (juce::AudioBuffer<float>& buffer)
{
    buffer.clear();

    // Outputs beyond the inputs are cleared as well (a no-op on a cleared buffer).
    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

void BrellixAudioProcessor::replayParameterChanges()
{
    // Every block, sound or not, so no change waits and the audio thread is
    // known from the first block on.
    parameterManager.processPendingChanges();
}

BrellixAudioProcessor::StretchSettings BrellixAudioProcessor::readStretchSettings() const
{
    return { parameterManager.getValue (paramid::shouldTimestretch) > 0.5f,
             parameterManager.getValue (paramid::timestretchFactor) };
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

/** Audio thread, holding playerLock. */
void BrellixAudioProcessor::resyncPreview (double targetSeconds)
{
    player->seekInLoop (targetSeconds);
    timeStretcher.reset();
    syncAnchorSeconds = targetSeconds;
    syncInputFrames = 0;
    beatSteering = 1.0;
    syncAheadMeasured = false;
}

/** Audio thread, holding playerLock, before the block is rendered: sound
    seconds by which the first output frame of this block is ahead of the
    sound position the transport gives for it (negative: behind). The reset
    lines the output up with the target (its start delay dropped), so the
    first measure after it is the zero: what the engine holds beyond the
    stretcher's estimate stays out of the error. The engine's onset lead
    moves with the ratio, so it is added to every measure. */
double BrellixAudioProcessor::syncedOutputAheadSeconds (double targetSeconds)
{
    const auto playedFrames = (double) syncInputFrames - timeStretcher.getInputFramesAheadOfOutput();
    const auto ahead = playedFrames / deviceSampleRate.load() - (targetSeconds - syncAnchorSeconds);

    if (! syncAheadMeasured)
    {
        syncAheadAtStart = ahead;
        syncAheadMeasured = true;
    }

    return ahead - syncAheadAtStart + timeStretcher.getOnsetLeadInputFrames() / deviceSampleRate.load();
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

                        // A jump of the transport, a new sound or a new factor of the
                        // user's moves the target: the output is re-seeked. Otherwise
                        // the stretch is steered onto the target, and only an error far
                        // beyond any steady drift (a stalled stretcher) re-seeks.
                        const bool jumped = samples.hasValue() && std::abs (*samples - expectedHostSample) > 1;
                        const bool newPlayer = lastPlayer != nullptr && lastPlayer != player.get();
                        const bool newFactor = factor != syncedFactor;

                        if (! syncStarted || newPlayer || jumped || newFactor)
                        {
                            resyncPreview (target);
                        }
                        else if (isFollowableStretch (H))
                        {
                            const auto ahead = syncedOutputAheadSeconds (target);

                            if (engine::BeatSyncSteering::needsResync (ahead))
                                resyncPreview (target);
                            else
                                beatSteering = engine::BeatSyncSteering::factorFor (ahead, H);
                        }

                        syncedFactor = factor;
                    }
                    else
                    {
                        beatSteering = 1.0; // no transport time: nothing to steer by
                    }

                    if (stoppedByUser)
                    {
                        syncStarted = false;
                        beatSteering = 1.0;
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

                    beatSteering = 1.0;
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

    // The steering stays 1 unless the output follows the host's beat.
    blockStretch = (settings.timestretch ? ratio : 1.0f) * settings.factor * (float) beatSteering;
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

        const auto needed = timeStretcher.getInputFramesNeeded();

        if (inBefore < needed)
        {
            // The player renders what the stretcher asks for, up to its
            // largest input block, whatever the host's block: blocks of a
            // frame or two would otherwise starve it within the passes.
            const auto frames = juce::jlimit (1, playerBlock.getNumSamples(), juce::jmax (n, needed - inBefore));
            juce::AudioBuffer<float> piece (playerBlock.getArrayOfWritePointers(), playerBlock.getNumChannels(), 0, frames);
            player->renderNextBlock (piece);
            timeStretcher.process (piece);
            syncInputFrames += frames; // the player moved on, whether or not the stretcher took it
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
}

void BrellixAudioProcessor::muteForBridge (juce::AudioBuffer<float>& buffer)
{
    if (bridgeMode)
        buffer.applyGain (0.0f);
}

void BrellixAudioProcessor::publishFromAudioThread (const BlockPublish& publish)
{
    // Written only on change: every write reaches listeners.
    if (publish.bpm > 0.0f && parameterManager.getValue (paramid::bpm) != publish.bpm)
        parameterManager.setValue (paramid::bpm, publish.bpm);

    if (publish.playing >= 0 && parameterManager.getValue (paramid::isPlaying) != (float) publish.playing)
        parameterManager.setValueNormalised (paramid::isPlaying, (float) publish.playing);
}
} // namespace plom::sampler
