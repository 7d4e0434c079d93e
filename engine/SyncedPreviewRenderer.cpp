#include "engine/SyncedPreviewRenderer.h"

#include "engine/BeatSyncSteering.h"
#include "framework/PreviewParameterIds.h"
#include "framework/SharedConstants.h"

#include <cmath>

namespace plom::engine
{
namespace paramid = brellix::previewparam;

namespace
{
// Passes of the fill loop per rendered piece (each runs the engine about one
// hop: large blocks at low rates take hundreds); a pass that moves nothing
// ends it early.
constexpr int maxFillPasses = 2048;

// A stretch the engine holds at the edge of its range cannot keep up with
// the transport: steering it, or re-seeking it for falling behind, is no use.
bool isFollowableStretch (double stretch) noexcept
{
    const auto steered = 1.0 + BeatSyncSteering::maxCorrection;
    return stretch * steered <= TimeStretcher::highestFactor && stretch / steered >= TimeStretcher::lowestFactor;
}

// A sound tempo outside the followable range (from any road into the
// processor) is no tempo: the ratio it makes would be beyond the stretcher.
bool isFollowableSoundTempo (float bpm) noexcept
{
    return brellix::soundTempoRange.contains (bpm);
}
} // namespace

SyncedPreviewRenderer::SyncedPreviewRenderer (PreviewService& previewToUse, brellix::ParameterManager& parameters,
                                              brellix::Effect& effectToUse, PendingPlayerSettings& pendingToUse)
    : preview (previewToUse),
      parameterManager (parameters),
      effect (effectToUse),
      pending (pendingToUse)
{
}

/** Any thread. */
bool SyncedPreviewRenderer::isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0;
}

/** Message or audio-device thread, while no block is being processed. */
void SyncedPreviewRenderer::prepare (double sampleRate, int numChannels, int maximumExpectedSamplesPerBlock)
{
    preview.prepareForDeviceRate (sampleRate);
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    const auto channels = juce::jmax (numChannels, 1);
    effect.prepare ({ sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) channels });
    timeStretcher.prepare (sampleRate, channels, preparedBlockSize);
    playerBlock.setSize (channels, timeStretcher.getMaxInputBlock(), false, true, false);
}

/** Audio thread, holding playerLock. */
bool SyncedPreviewRenderer::renderBlock (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead,
                                         bool tempoSynced, BlockPublish& publish)
{
    applyPendingPlayerSettings();
    const StretchSettings settings { tempoSynced, parameterManager.getValue (paramid::timestretchFactor) };
    float ratio = 1.0f;

    if (! followTransport (playHead, buffer.getNumSamples(), settings, ratio, publish))
        return false;

    updatePitchAndStretch (settings, ratio);
    renderPreview (buffer);
    return true;
}

/** Audio thread, holding playerLock. */
void SyncedPreviewRenderer::applyPendingPlayerSettings()
{
    auto& p = pending;

    if (p.loopingDirty)
        player->setLooping (p.looping);

    if (p.positionDirty)
        player->setPositionSeconds (p.position);

    if (p.volumeDirty)
        player->setVolume (juce::jlimit (0.0f, 1.0f, p.volume));

    p = {};
}

/** Audio thread, holding playerLock. */
void SyncedPreviewRenderer::resyncPreview (double targetSeconds)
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
double SyncedPreviewRenderer::syncedOutputAheadSeconds (double targetSeconds)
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

/** Audio thread, holding playerLock. Returns false when the block stays
    silent (the user stopped the preview while the host plays). */
bool SyncedPreviewRenderer::followTransport (juce::AudioPlayHead* hostPlayHead, int numSamples, const StretchSettings& settings,
                                             float& ratio, BlockPublish& publish)
{
    const auto resetsBefore = timeStretcher.getResetCount();

    if (hostPlayHead != nullptr)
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

                            if (BeatSyncSteering::needsResync (ahead))
                                resyncPreview (target);
                            else
                                beatSteering = BeatSyncSteering::factorFor (ahead, H);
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

                        preview.startPlaybackHoldingLock (false);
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
                        preview.stopPlaybackHoldingLock();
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

/** Audio thread, holding playerLock. */
void SyncedPreviewRenderer::updatePitchAndStretch (const StretchSettings& settings, float ratio)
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

/** Audio thread, holding playerLock: false when the stretcher cannot give
    the chunk (no progress within the passes). */
bool SyncedPreviewRenderer::fillStretcher (juce::AudioBuffer<float>& chunk)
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

/** Audio thread, holding playerLock. */
void SyncedPreviewRenderer::renderPreview (juce::AudioBuffer<float>& buffer)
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

/** Audio thread, after playerLock is released. */
void SyncedPreviewRenderer::publishFromAudioThread (const BlockPublish& publish)
{
    // Written only on change: every write reaches listeners.
    if (publish.bpm > 0.0f && parameterManager.getValue (paramid::bpm) != publish.bpm)
        parameterManager.setValue (paramid::bpm, publish.bpm);

    if (publish.playing >= 0 && parameterManager.getValue (paramid::isPlaying) != (float) publish.playing)
        parameterManager.setValueNormalised (paramid::isPlaying, (float) publish.playing);
}
} // namespace plom::engine
