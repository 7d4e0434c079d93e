#pragma once

#include "engine/DecodedSampleCache.h"
#include "engine/DownloadJob.h"
#include "engine/PlayRequest.h"
#include "engine/PreviewDownloadQueue.h"
#include "engine/PreviewJobPool.h"
#include "engine/PreviewRequestBook.h"
#include "engine/SamplePlayer.h"
#include "framework/Effect.h"
#include "framework/ParameterManager.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace plom::engine
{
/** The message-thread side of a product's preview: play requests, the
    download queue, the decoded-sound cache and the decoding jobs, and the
    player with its lock and the start/stop/pause operations on it. Owned by
    a processor, which renders the player on the audio thread under
    playerLock and forwards its own preview calls here.

    Threads: construction, destruction and shutdown on the processor's
    constructing thread; the requests and the plain preview operations on
    the message thread; the guarded queries on any thread but one already
    holding playerLock. Decoding jobs run on a pool and post their result to
    the message thread, where it finds the service through a weak reference.
*/
class PreviewService
{
public:
    /** Where the products differ. Both are asked on the message thread. */
    struct Policy
    {
        /** True for an address the service may fetch; empty: every address. */
        std::function<bool (const juce::URL&)> acceptsAddress;
        /** True when the sound follows the transport: looped and placed at
            the synced position. Empty: the "should_timestretch" parameter. */
        std::function<bool()> isTempoSynced;
    };

    /** Keeps references to the processor's parameters (the shared ids of
        brellix::previewparam) and effect chain; they must outlive it. */
    PreviewService (brellix::ParameterManager& parameters, brellix::Effect& effect, Policy policy);
    ~PreviewService();

    /** Takes the sound that played from the state tree (once the parameters
        are initialised). Constructing thread. */
    void restoreFromState();
    /** Stops the decoding jobs and waits for their threads to end, with no
        time limit, and forgets every waiting request; late results then find
        no service. The destructor's thread, before the processor's parts go. */
    void shutdown();

    /** The device's rate from now on; cached sounds at another rate go, as
        they would play off speed. Message or audio-device thread, while no
        block is being processed. */
    void prepareForDeviceRate (double sampleRate);

    //============================================================================== requests (message thread)
    /** Plays a sound, at once when it is cached, else once it has been
        fetched and decoded, unless a newer request came meanwhile. */
    void playSample (const juce::URL& url, juce::String id, double bpm,
                     std::optional<std::pair<double, double>> loopPoints, int key, double seekSeconds);
    /** Fetches and decodes a batch ahead, after every sound asked for
        playing; replaces the batch still waiting. */
    void prefetchSamples (const std::vector<juce::URL>& urls);
    /** Any thread but the audio thread. */
    bool isSampleCached (const juce::URL& url) const;
    bool isDownloadInFlight (const juce::URL& url) const;
    /** Time-outs and limits of later preview downloads. */
    void setDownloadSettings (const DownloadJob::Settings& settings);

    //============================================================================== preview
    // Message-thread entry points: each takes playerLock for the player work
    // only and writes "is_playing" after releasing it. All do nothing without
    // a player.
    void startPlayback (bool fromEdge);
    void stopPlayback();
    void pausePlayback();
    /** Message thread: the player's flag only; false without a player. */
    bool setPlayerReverse (bool shouldReverse);
    /** Any thread but the audio thread: writes "position" (a non-finite one
        is refused; the player wraps a far one round the sound). */
    void setPositionSeconds (double seconds);

    // Guarded queries: any thread but one already holding playerLock.
    bool isPreviewPlaying();
    bool isPreviewLooping();
    float getSampleLengthSeconds();
    float getPreviewPositionSeconds();
    float getPreviewPositionNormalised();

    /** The player's state in one take of playerLock, the values as the
        guarded queries give them; hasPlayer only for a sound of some length. */
    struct PlayerReading
    {
        bool hasPlayer = false;
        bool isPlaying = false;
        bool isLooping = false;
        double positionSeconds = 0.0;
        double positionNormalised = 0.0;
    };
    PlayerReading readPlayer();

    /** For callers that already hold playerLock. They do the player work
        only; the caller writes "is_playing" with publishPlayingState() after
        releasing the lock. Each returns false when there is no player. */
    bool startPlaybackHoldingLock (bool fromEdge);
    bool stopPlaybackHoldingLock();
    bool pausePlaybackHoldingLock();

    /** Writes "is_playing". Never call it while holding playerLock. */
    void publishPlayingState (bool playing);

    /** Swaps a newly decoded sound in (see the processors' comment):
        whileLocked runs with the new player under playerLock; the replaced
        player goes on the calling thread, never the audio thread. */
    void replacePreviewPlayer (std::unique_ptr<SamplePlayer> newPlayer,
                               const std::function<void (SamplePlayer&)>& whileLocked = {});

    //============================================================================== shared with the audio callback
    juce::SpinLock playerLock;
    std::unique_ptr<SamplePlayer> player; // guarded by playerLock
    std::atomic<double> deviceSampleRate { 44100.0 };
    // Written under playerLock by the audio callback and the pause.
    float syncTargetSeconds = 0.0f;
    bool syncStarted = false;
    std::atomic<bool> stoppedByUser { false };

    std::atomic<float> currentSampleBpm { -1.0f };
    std::atomic<int> currentSampleKey { -1 };
    juce::URL currentUrl;         // message thread
    juce::String currentSampleId; // message thread

private:
    bool isTempoSynced() const;
    template <typename PlayerStep>
    void runThenPublish (PlayerStep step, bool playingAfter);
    bool acceptsAddress (const juce::URL& url) const;
    void loadAndPlay (const PlayRequest& request);
    void queueDownload (const juce::URL& url);
    void startNextQueuedDownloads();
    void onDownloadFinished (const juce::URL& url, juce::AudioBuffer<float>&& sound, double rate);
    void playPendingRequest (const juce::URL& url);
    bool restartLoadedSound (double seekSeconds);
    void startNewSound (const juce::AudioBuffer<float>& sound, double rate, const PlayRequest& request);
    void forgetPreviewRequests();

    brellix::ParameterManager& parameterManager;
    brellix::Effect& effect;
    const Policy policy;

    /** At most PreviewDownloadQueue::maxRunningJobs run; the spare threads
        take new jobs while stopped ones are still winding down. */
    static constexpr int decodeThreads = 12;
    std::unique_ptr<PreviewJobPool> decodePool;
    // Each keeps its own lock, held only inside its own calls, never nested.
    DecodedSampleCache decodedSamples;
    InFlightAddresses inFlight;
    PreviewDownloadQueue downloadQueue;
    ParkedPlayRequests pendingRequests;
    DownloadJob::Settings downloadSettings;
    std::atomic<juce::int64> playGeneration { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PreviewService)
    JUCE_DECLARE_NON_COPYABLE (PreviewService)
};
} // namespace plom::engine
