#pragma once

#include "engine/PreviewParameters.h"
#include "engine/PreviewService.h"
#include "engine/SamplePlayer.h"
#include "engine/TimeStretcher.h"
#include "framework/Effect.h"
#include "framework/ParameterManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace plom::engine
{
/** The audio-thread side of a product's preview: it follows the host's
    transport (tempo to stretch, the sync anchor, re-seeks on jumps and new
    sounds, the stretch steered onto the host's beat), applies the pending
    player settings, sets pitch and stretch, and renders the player through
    the time stretcher and the effect chain into the host's block. Owned by a
    processor next to its PreviewService; the processor keeps what is its own
    around it (clearing, muting, gating, metering).

    Threads: construction and destruction on the processor's constructing
    thread; prepare() on the message or audio-device thread while no block
    is being processed; the block calls on the audio thread. Nothing here
    allocates on the audio thread.
*/
class SyncedPreviewRenderer
{
public:
    /** What a block writes to parameters once playerLock is released. */
    struct BlockPublish
    {
        int playing = -1; // -1 unchanged, else 0 / 1
        float bpm = 0.0f; // 0: no tempo this block
    };

    /** Keeps references to the processor's preview service, parameters
        (the shared ids of brellix::previewparam), effect chain and pending
        player settings; they must outlive it. Constructing thread. */
    SyncedPreviewRenderer (PreviewService& preview, brellix::ParameterManager& parameters,
                           brellix::Effect& effect, PendingPlayerSettings& pending);

    /** The device's rate and largest block from now on: the preview service,
        the effect chain, the stretcher and the player's block are made ready
        for them. Message or audio-device thread, while no block is being
        processed. */
    void prepare (double sampleRate, int numChannels, int maximumExpectedSamplesPerBlock);
    /** True once prepare() has run. Audio thread (or any while no block runs). */
    bool isPrepared() const noexcept { return preparedBlockSize > 0; }

    /** Audio thread, holding playerLock, with a player and after prepare():
        applies the pending player settings, follows the host's transport
        (tempoSynced: the sound follows the host's tempo and beat), sets pitch
        and stretch and renders the preview into the (cleared) buffer.
        Returns false when the block stays silent: the user stopped the
        preview while the host plays. */
    bool renderBlock (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool tempoSynced,
                      BlockPublish& publish);

    /** Audio thread, holding playerLock, on a block without a player to
        render: the pending settings act only on a player that exists. */
    void dropPendingPlayerSettings() noexcept { pending = {}; }

    /** Audio thread, after playerLock is released: writes "bpm" and
        "is_playing" when the block changed them (every write reaches
        listeners, so only on change). */
    void publishFromAudioThread (const BlockPublish& publish);

    /** A tempo a host may give that the preview can follow. Any thread. */
    static bool isUsableTempo (double bpm) noexcept;

    /** Driven by the audio thread, where the owning processor's callback
        may also reset it; other threads only read its state (tests,
        diagnostics). */
    TimeStretcher& getTimeStretcher() noexcept { return timeStretcher; }

    // Written by the audio thread, read anywhere.
    std::atomic<float> tempoRatio { 1.0f };       // sound tempo / host tempo of the last block with both
    std::atomic<float> lastStretchRatio { 1.0f }; // the synced stretch of the last playing block

private:
    struct StretchSettings
    {
        bool timestretch = false;
        float factor = 1.0f;
    };

    void applyPendingPlayerSettings();
    bool followTransport (juce::AudioPlayHead* playHead, int numSamples, const StretchSettings& settings,
                          float& ratio, BlockPublish& publish);
    void resyncPreview (double targetSeconds);
    double syncedOutputAheadSeconds (double targetSeconds);
    void updatePitchAndStretch (const StretchSettings& settings, float ratio);
    void renderPreview (juce::AudioBuffer<float>& buffer);
    bool fillStretcher (juce::AudioBuffer<float>& chunk);

    PreviewService& preview;
    brellix::ParameterManager& parameterManager;
    brellix::Effect& effect;
    PendingPlayerSettings& pending;

    // The preview service's player state, shared with its message-thread side.
    std::unique_ptr<SamplePlayer>& player = preview.player;
    bool& syncStarted = preview.syncStarted;
    float& syncTargetSeconds = preview.syncTargetSeconds;
    std::atomic<bool>& stoppedByUser = preview.stoppedByUser;
    std::atomic<double>& deviceSampleRate = preview.deviceSampleRate;
    std::atomic<float>& currentSampleBpm = preview.currentSampleBpm;
    std::atomic<int>& currentSampleKey = preview.currentSampleKey;

    // Audio thread only, from here on.
    juce::int64 expectedHostSample = 0;
    bool hostWasPlaying = false;
    bool prevStoppedByUser = false;
    SamplePlayer* lastPlayer = nullptr; // compared by identity only
    // Sound seconds the transport asked for at the last resync, and the sound
    // frames the player has rendered into the stretcher since: with what the
    // stretcher holds ahead of its output they give where the output is.
    double syncAnchorSeconds = 0.0;
    juce::int64 syncInputFrames = 0;
    // The factor on the stretch that steers the output onto the host's beat
    // (1 while not synced), and the user's stretch factor it was synced at.
    double beatSteering = 1.0;
    float syncedFactor = 1.0f;
    // The first measure after a resync: the zero of the error.
    double syncAheadAtStart = 0.0;
    bool syncAheadMeasured = false;
    float blockStretch = 1.0f;
    int preparedBlockSize = 0;

    TimeStretcher timeStretcher;
    juce::AudioBuffer<float> emptyBuffer;
    juce::AudioBuffer<float> playerBlock; // the player's audio on its way into the stretcher

    JUCE_DECLARE_NON_COPYABLE (SyncedPreviewRenderer)
};
} // namespace plom::engine
